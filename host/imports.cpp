// Import statements: the module import of "import x" and the from-import of "from x import y".
#include "host/imports.h"

#include "host/calls.h"

namespace host {

namespace {

// Performs imports through the builtins module's current `__import__`, passing a fresh empty
// dictionary as the locals. import_module picks the level: a module inside a package tries its own
// package first and the top level second, any other goes straight to the top level. import_from
// uses that result and then reads one attribute from the module.
object import_at_level(handle import_function, const import_site &site, handle module_name,
                       handle fromlist, long level) {
    object locals = steal_reference(PyDict_New());
    if (!locals) {
        return {};
    }
    object level_value = steal_reference(PyLong_FromLong(level));
    if (!level_value) {
        return {};
    }
    return call(import_function, {module_name, site.globals, locals, fromlist, level_value});
}

}  // namespace

object import_module(const import_site &site, handle module_name, handle fromlist) {
    object import_function = attribute(site.builtins_module, site.import_function_name);
    if (!import_function) {
        return {};
    }
    // Declared at function level because both import attempts below may use the list through the
    // borrowed `fromlist`.
    object empty_fromlist;
    if (!fromlist) {
        empty_fromlist = steal_reference(PyList_New(0));
        if (!empty_fromlist) {
            return {};
        }
        fromlist = empty_fromlist;
    }
    // Level 1 means the importer's own package, level 0 an absolute import. In `pkg.a`, importing
    // `b` tries `pkg.b` first and then `b`.
    if (site.inside_package) {
        object relative = import_at_level(import_function, site, module_name, fromlist, 1);
        // Success ends the search, and so does any exception other than ImportError, which must
        // not be hidden by a second attempt.
        if (relative || !PyErr_ExceptionMatches(PyExc_ImportError)) {
            return relative;
        }
        // The absolute attempt must start with no exception pending.
        PyErr_Clear();
    }
    return import_at_level(import_function, site, module_name, fromlist, 0);
}

object import_from(const import_site &site, handle module_name, handle attribute_name) {
    object module;
    {
        object fromlist = make_list({attribute_name});
        if (!fromlist) {
            return {};
        }
        module = import_module(site, module_name, fromlist);
    }
    if (!module) {
        return {};
    }
    object value = attribute(module, attribute_name);
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        // `%U` takes the string object itself, so no C characters have to be extracted first; at
        // most 230 characters are shown.
        PyErr_Format(PyExc_ImportError, "cannot import name %.230U", attribute_name.ptr());
    }
    return value;
}

}  // namespace host
