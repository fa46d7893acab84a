// Import statements: the call of __import__ and the from-import of "from x import y".
#include "host/imports.h"

#include "host/calls.h"
#include "host/common/family_parts.h"
#include "host/numbers.h"
#include "host/strings.h"

namespace host {

// Turns import statements into calls of the `__import__` that the builtins module holds at that
// moment, so a replaced one is honoured. import_from wraps the wanted name in a one-item list,
// gets the module through import_module and reads the attribute from it. import_module leaves the
// choice of level to import_by_host_rule. An empty result means failure with the host exception
// set.
object import_at_level(handle import_function, const import_site &site, handle module_name,
                       handle fromlist, long level) {
    object locals = steal_reference(PyDict_New());
    if (!locals) {
        return {};
    }
    object level_value = make_integer(level);
    if (!level_value) {
        return {};
    }
    return call(import_function, {module_name, site.globals, locals, fromlist, level_value});
}

object import_top_level(const char *module_name) {
    return steal_reference(PyImport_ImportModule(module_name));
}

object import_module(const import_site &site, handle module_name, handle fromlist) {
    object import_function = attribute(site.builtins_module, site.import_function_name);
    if (!import_function) {
        return {};
    }
    object empty_fromlist;
    if (!fromlist) {
        empty_fromlist = steal_reference(PyList_New(0));
        if (!empty_fromlist) {
            return {};
        }
        // `fromlist` only borrows the list, so its owner is declared outside this block and lives
        // until the import call is over.
        fromlist = empty_fromlist;
    }
    return import_by_host_rule(import_function, site, module_name, fromlist);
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
    // Only a missing attribute turns into ImportError; any other exception from the attribute read
    // reaches the caller unchanged.
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %.230s",
                     text_characters(attribute_name));
    }
    return value;
}

}  // namespace host
