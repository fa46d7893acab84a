// The function-object type under which the module publishes its functions.
#include "runtime/function.h"

#include "host/family.h"
#include "host/strings.h"
#include "runtime/registry.h"

#include <structmember.h>

#include <cstddef>

namespace runtime {

namespace {

// Every reference here is owned. `method` is static data of the module that made the object.
struct function_object {
    PyObject_HEAD
    const PyMethodDef *method;
    PyObject *name;
    PyObject *qualified_name;
    PyObject *module_name;
    PyObject *doc;
    PyObject *globals;
    PyObject *code;
    PyObject *defaults;           // null reads as None
    PyObject *keyword_defaults;   // null reads as None
    PyObject *annotations;        // made empty on first read, as for Python functions
    PyObject *attributes;         // __dict__, made on first use
    PyObject *weak_references;
    PyObject *closure;            // always null, read as None: the body has no free variables
};

function_object *as_function(PyObject *self) { return reinterpret_cast<function_object *>(self); }

using host::new_reference_to;
using host::table_name;
using host::value_or_none;

int is_text(PyObject *value) { return host::is_text(value); }
int is_code(PyObject *value) { return PyCode_Check(value); }
int is_tuple(PyObject *value) { return PyTuple_Check(value); }
int is_dict(PyObject *value) { return PyDict_Check(value); }

// Setters check the type before anything changes, so a rejected value leaves the old one.
// For the fields that are never empty: deleting is rejected like a value of the wrong type.
int set_required_field(PyObject **field, PyObject *value, int (*accepts)(PyObject *),
                       const char *message) {
    if (value == nullptr || !accepts(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    host::replace_field(field, value);
    return 0;
}

PyObject *get_name(PyObject *self, void *) { return new_reference_to(as_function(self)->name); }

int set_name(PyObject *self, PyObject *value, void *) {
    return set_required_field(&as_function(self)->name, value, is_text,
                              "__name__ must be set to a string object");
}

PyObject *get_qualified_name(PyObject *self, void *) {
    return new_reference_to(as_function(self)->qualified_name);
}

int set_qualified_name(PyObject *self, PyObject *value, void *) {
    return set_required_field(&as_function(self)->qualified_name, value, is_text,
                              "__qualname__ must be set to a string object");
}

PyObject *get_doc(PyObject *self, void *) { return value_or_none(as_function(self)->doc); }

int set_doc(PyObject *self, PyObject *value, void *) {
    host::replace_field(&as_function(self)->doc, value);
    return 0;
}

PyObject *get_code(PyObject *self, void *) { return new_reference_to(as_function(self)->code); }

int set_code(PyObject *self, PyObject *value, void *) {
    return set_required_field(&as_function(self)->code, value, is_code,
                              "__code__ must be set to a code object");
}

// For the fields that read None when empty: None empties the field, any other value must
// pass `accepts`.
int set_optional_field(PyObject **field, PyObject *value, int (*accepts)(PyObject *),
                       const char *message) {
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !accepts(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    host::replace_field(field, value);
    return 0;
}

PyObject *get_defaults(PyObject *self, void *) { return value_or_none(as_function(self)->defaults); }

int set_defaults_attribute(PyObject *self, PyObject *value, void *) {
    return set_optional_field(&as_function(self)->defaults, value, is_tuple,
                              "__defaults__ must be set to a tuple object");
}

PyObject *get_keyword_defaults(PyObject *self, void *) {
    return value_or_none(as_function(self)->keyword_defaults);
}

int set_keyword_defaults_attribute(PyObject *self, PyObject *value, void *) {
    return set_optional_field(&as_function(self)->keyword_defaults, value, is_dict,
                              "__kwdefaults__ must be set to a dict object");
}

PyObject *get_annotations(PyObject *self, void *) {
    function_object *function = as_function(self);
    if (function->annotations == nullptr) {
        function->annotations = PyDict_New();
        if (function->annotations == nullptr) {
            return nullptr;
        }
    }
    return new_reference_to(function->annotations);
}

int set_annotations(PyObject *self, PyObject *value, void *) {
    return set_optional_field(&as_function(self)->annotations, value, is_dict,
                              "__annotations__ must be set to a dict object");
}

// The attribute dictionary, made on first use, as the host's own functions keep theirs.
PyObject *get_attributes(PyObject *self, void *) {
    function_object *function = as_function(self);
    if (function->attributes == nullptr) {
        function->attributes = PyDict_New();
        if (function->attributes == nullptr) {
            return nullptr;
        }
    }
    return new_reference_to(function->attributes);
}

int set_attributes(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "function's dictionary may not be deleted");
        return -1;
    }
    if (!PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "setting function's dictionary to a non-dict");
        return -1;
    }
    host::replace_field(&as_function(self)->attributes, value);
    return 0;
}

// Where the host's own functions also answer to func_* names (2.7), they are listed after the
// double-underscore names; elsewhere the first of them has no name, and a table ends at the
// first entry without one.
constexpr bool aliases = host::family::offers_function_aliases;
constexpr const char *alias(const char *name) { return aliases ? name : nullptr; }

PyGetSetDef getset_table[] = {
    {table_name("__name__"), get_name, set_name, nullptr, nullptr},
    {table_name("__qualname__"), get_qualified_name, set_qualified_name, nullptr, nullptr},
    {table_name("__doc__"), get_doc, set_doc, nullptr, nullptr},
    {table_name("__code__"), get_code, set_code, nullptr, nullptr},
    {table_name("__defaults__"), get_defaults, set_defaults_attribute, nullptr, nullptr},
    {table_name("__kwdefaults__"), get_keyword_defaults, set_keyword_defaults_attribute,
     nullptr, nullptr},
    {table_name("__annotations__"), get_annotations, set_annotations, nullptr, nullptr},
    {table_name("__dict__"), get_attributes, set_attributes, nullptr, nullptr},
    {table_name(alias("func_name")), get_name, set_name, nullptr, nullptr},
    {table_name(alias("func_doc")), get_doc, set_doc, nullptr, nullptr},
    {table_name(alias("func_code")), get_code, set_code, nullptr, nullptr},
    {table_name(alias("func_defaults")), get_defaults, set_defaults_attribute, nullptr, nullptr},
    {table_name(alias("func_dict")), get_attributes, set_attributes, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef member_table[] = {
    {table_name("__module__"), T_OBJECT, offsetof(function_object, module_name), 0, nullptr},
    {table_name("__globals__"), T_OBJECT, offsetof(function_object, globals), READONLY, nullptr},
    // A read-only member, as the host's own functions keep theirs, so that assigning to it
    // fails with the host's own error.
    {table_name("__closure__"), T_OBJECT, offsetof(function_object, closure), READONLY, nullptr},
    {table_name(alias("func_globals")), T_OBJECT, offsetof(function_object, globals), READONLY,
     nullptr},
    {table_name(alias("func_closure")), T_OBJECT, offsetof(function_object, closure), READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Pickled by reference: the module and qualified name, so that process pools and remote
// workers import the function instead of trying to serialise it.
PyObject *reduce(PyObject *self, PyObject *) { return new_reference_to(as_function(self)->qualified_name); }

PyMethodDef method_table[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject *call(PyObject *self, PyObject *positional, PyObject *keywords) {
    auto code = reinterpret_cast<PyCFunctionWithKeywords>(
        reinterpret_cast<void (*)(void)>(as_function(self)->method->ml_meth));
    return code(self, positional, keywords);
}

PyObject *represent(PyObject *self) {
    return host::describe_function(as_function(self)->qualified_name, self).release();
}

int traverse(PyObject *self, visitproc visit, void *arg) {
    function_object *function = as_function(self);
    Py_VISIT(function->name);
    Py_VISIT(function->qualified_name);
    Py_VISIT(function->module_name);
    Py_VISIT(function->doc);
    Py_VISIT(function->globals);
    Py_VISIT(function->code);
    Py_VISIT(function->defaults);
    Py_VISIT(function->keyword_defaults);
    Py_VISIT(function->annotations);
    Py_VISIT(function->attributes);
    return 0;
}

int clear(PyObject *self) {
    function_object *function = as_function(self);
    Py_CLEAR(function->globals);
    Py_CLEAR(function->module_name);
    Py_CLEAR(function->defaults);
    Py_CLEAR(function->keyword_defaults);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->attributes);
    Py_CLEAR(function->annotations);
    // The name, qualified name and code stay until deallocation: they are never null while
    // the object lives, so the getters need no test.
    return 0;
}

void deallocate(PyObject *self) {
    function_object *function = as_function(self);
    PyObject_GC_UnTrack(self);
    if (function->weak_references != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    clear(self);
    Py_CLEAR(function->name);
    Py_CLEAR(function->qualified_name);
    Py_CLEAR(function->code);
    PyObject_GC_Del(self);
}

constexpr auto function_type_name = shared_type_name("function");

PyTypeObject make_template() {
    // Like a static type table: the header as the host initializes one, the rest zero-filled.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop
    type.tp_name = function_type_name.data();
    type.tp_basicsize = sizeof(function_object);
    type.tp_dealloc = deallocate;
    type.tp_repr = represent;
    type.tp_call = call;
    type.tp_getattro = PyObject_GenericGetAttr;
    type.tp_setattro = PyObject_GenericSetAttr;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    type.tp_traverse = traverse;
    type.tp_clear = clear;
    type.tp_weaklistoffset = offsetof(function_object, weak_references);
    type.tp_methods = method_table;
    type.tp_members = member_table;
    type.tp_getset = getset_table;
    type.tp_dictoffset = offsetof(function_object, attributes);
    return type;
}

}  // namespace

PyTypeObject *function_type_template() {
    static PyTypeObject type = make_template();
    return &type;
}

host::object make_function(PyTypeObject *type, const function_description &description) {
    function_object *function = PyObject_GC_New(function_object, type);
    if (function == nullptr) {
        return {};
    }
    function->method = description.method;
    function->name = new_reference_to(description.name.ptr());
    function->qualified_name = new_reference_to(description.qualified_name.ptr());
    function->module_name = new_reference_to(description.module_name.ptr());
    function->doc = nullptr;
    function->globals = new_reference_to(description.globals.ptr());
    function->code = new_reference_to(description.code.ptr());
    function->defaults = nullptr;
    function->keyword_defaults = nullptr;
    function->annotations = nullptr;
    function->attributes = nullptr;
    function->weak_references = nullptr;
    function->closure = nullptr;
    PyObject_GC_Track(function);
    return host::steal_reference(reinterpret_cast<PyObject *>(function));
}

bool set_defaults(host::handle function, host::handle defaults) {
    return set_defaults_attribute(function.ptr(), defaults.ptr(), nullptr) == 0;
}

bool set_keyword_defaults(host::handle function, host::handle keyword_defaults) {
    return set_keyword_defaults_attribute(function.ptr(), keyword_defaults.ptr(), nullptr) == 0;
}

host::handle function_globals(host::handle function) { return as_function(function.ptr())->globals; }

}  // namespace runtime
