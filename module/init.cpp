// `initswivel`: the module's initialization, from the version check to `__test__`.
#include "module/init.h"

#include "driver/main_program.h"
#include "host/imports.h"
#include "host/module.h"
#include "host/namespace.h"
#include "host/strings.h"
#include "host/version.h"
#include "module/prepare.h"
#include "runtime/source_lines.h"
#include "runtime/state.h"
#include "rotation/rotate_image_names.h"
#include "rotation/rotate.h"
#include "rotation/rotate_image.h"
#include "rotation/rotation_matrix.h"
#include "runtime/function.h"
#include "runtime/registry.h"
#include "runtime/traceback.h"

namespace module {

using runtime::failed_at;
using runtime::module_state;
using runtime::state;
namespace line = runtime::source_line;

namespace {

using host::handle;
using host::object;

host::import_site import_site() {
    const module_state &s = state();
    return {s.builtins, names().import_function, s.globals, s.inside_package};
}

bool bind(handle name, handle value) { return host::store_name(state().globals, name, value); }

// import module_name [as bound_name]
bool import_statement(int statement_line, handle module_name, handle bound_name) {
    object imported = host::import_module(import_site(), module_name, {});
    if (!imported || !bind(bound_name, imported)) {
        return failed_at(statement_line);
    }
    return true;
}

// from module_name import attribute_name
bool from_import_statement(int statement_line, handle module_name, handle attribute_name) {
    object value = host::import_from(import_site(), module_name, attribute_name);
    if (!value || !bind(attribute_name, value)) {
        return failed_at(statement_line);
    }
    return true;
}

bool import_statements() {
    const module_names &n = names();
    return import_statement(line::import_cv2, n.cv2, n.cv2) &&
           import_statement(line::import_math, n.math, n.math) &&
           import_statement(line::import_numpy, n.numpy, n.np) &&
           import_statement(line::import_os, n.os, n.os) &&
           import_statement(line::import_sys, n.sys, n.sys) &&
           import_statement(line::import_shutil, n.shutil, n.shutil) &&
           from_import_statement(line::import_resize, n.boxfit, n.resize) &&
           from_import_statement(line::import_crop_rect_center, n.trimmer, n.crop_rect_center);
}

bool define_rotate_image() {
    const module_state &s = state();
    object function = runtime::make_function(
        reinterpret_cast<PyTypeObject *>(s.function_type.ptr()),
        {rotation::rotate_image_method(), names().rotate_image, names().rotate_image,
         names().swivel, s.globals, rotation::prepared().code});
    if (!function || !runtime::set_defaults(function, rotation::prepared().defaults) ||
        !bind(names().rotate_image, function)) {
        return failed_at(line::define_rotate_image);
    }
    return true;
}

bool define_rotation_matrix() {
    const module_state &s = state();
    if (!rotation::define_rotation_matrix(s.function_type, names().swivel, s.globals)) {
        return failed_at(line::define_rotation_matrix);
    }
    return true;
}

bool define_rotate() {
    const module_state &s = state();
    if (!rotation::define_rotate(s.function_type, names().swivel, s.globals)) {
        return failed_at(line::define_rotate);
    }
    return true;
}

// 1 when the namespace's `__name__` reads "__main__", 0 when not, -1 on failure (line 40).
int main_program_test() {
    const module_state &s = state();
    object name = host::lookup_name(s.globals, s.builtins, names().dunder_name);
    int equal = name ? host::names_equal(name, names().dunder_main) : -1;
    if (equal < 0) {
        failed_at(line::main_program_test);
    }
    return equal;
}

bool bind_test_dictionary() {
    object empty = host::steal_reference(PyDict_New());
    if (!empty || !bind(names().dunder_test, empty)) {
        return failed_at(line::module_values);
    }
    return true;
}

// Steps 3 to 7: the function type, the module, its namespace, the builtins, `__builtins__`.
bool create_module(const char *module_name) {
    module_state &s = state();
    if (!(s.function_type = runtime::fetch_shared_type(runtime::function_type_template()))) {
        return failed_at(line::module_values);
    }
    if (!(s.module = host::create_module(module_name))) {
        return failed_at(line::module_values);
    }
    if (!(s.globals = host::module_namespace(s.module))) {
        return failed_at(line::module_values);
    }
    if (!(s.builtins = host::builtins_module())) {
        return failed_at(line::module_values);
    }
    if (!host::set_module_attribute(s.module, "__builtins__", s.builtins)) {
        return failed_at(line::module_values);
    }
    int nested = host::inside_package(s.module);
    if (nested < 0) {
        return failed_at(line::module_values);
    }
    s.inside_package = nested == 1;
    return true;
}

// The common exit: one "init swivel" entry when the namespace exists, and the module
// reference dropped. Nothing else is undone, but for a host that registered the module as it
// was created: there the registration goes, or a second import would succeed with a
// half-made module.
PyObject *common_exit() {
    module_state &s = state();
    if (s.module) {
        if (s.globals) {
            runtime::record_failure(runtime::module_function_name, s.failed_line, s.globals);
        }
        host::discard_failed_module(s.module);
        s.module.reset();
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, "init swivel");
    }
    return nullptr;
}

bool initialize(const char *module_name, driver::batch_call *call) {
    if (!host::check_version("swivel") || !create_module(module_name) ||
        !prepare_names_and_numbers() || !fetch_range() || !prepare_fixed_values() ||
        !import_statements() || !define_rotate_image() ||
        !define_rotation_matrix() || !define_rotate()) {
        return false;
    }
    int main_program = main_program_test();
    if (main_program < 0) {
        return false;
    }
    if (main_program == 1 && !driver::run_main_program(call)) {
        return false;
    }
    return bind_test_dictionary();
}

// A new call keeps no record of an earlier one: the module and namespace are this call's.
PyObject *start(const char *module_name, driver::batch_call *call) {
    module_state &s = state();
    s.module.reset();
    s.globals.reset();
    s.failed_line = 0;
    if (!initialize(module_name, call)) {
        return common_exit();
    }
    return s.module.new_reference();
}

}  // namespace

PyObject *initswivel(const char *module_name) { return start(module_name, nullptr); }

PyObject *run_as_main(driver::batch_call &call) {
    object module = host::steal_reference(start("__main__", &call));
    if (!module || !call.runner) return module.release();
    // The parallel modes' entries, once initialization has returned: the workers are started
    // from a complete module, and make their own.
    if (!driver::run_parallel_entries(call)) return common_exit();
    return module.release();
}

}  // namespace module
