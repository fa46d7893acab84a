// The run's settings as the driver reads them: their answers for the copies' reads and writes, and the values that the set-up leaves, between the namespace and the settings.
#include "driver/settings.h"

#include "driver/job.h"
#include "driver/names.h"
#include "host/calls.h"
#include "host/strings.h"

namespace driver {

namespace {

using host::handle;
using host::object;

// Calls `each(name)` with every name of `settings.run_values`, interned as the namespace's
// own names are.
template <typename Action>
bool for_each_run_value(handle settings, Action each) {
    object listed = host::attribute(settings, names().run_values);
    if (!listed) return false;
    object values = host::steal_reference(PySequence_Fast(listed.ptr(), "run_values"));
    if (!values) return false;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(values.ptr()); ++k) {
        const char *text = host::text_characters(PySequence_Fast_GET_ITEM(values.ptr(), k));
        if (text == nullptr) return false;
        object name = host::intern_name(text);
        if (!name || !each(name)) return false;
    }
    return true;
}

// The truth of `Settings.<property>`, or `otherwise` for a run without the command's settings.
int settings_truth(const job &run, handle property, int otherwise) {
    if (!run.settings) return otherwise;
    object value = host::attribute(run.settings, property);
    return value ? host::truth(value) : -1;
}

}  // namespace

object settings_call(const job &run, handle method, std::initializer_list<handle> arguments) {
    object function = host::attribute(run.settings, method);
    if (!function) return {};
    return host::call(function, arguments.begin(), arguments.size());
}


int reads_unchanged(const job &run) { return settings_truth(run, names().reads_unchanged, 0); }

int writes_plainly(const job &run) { return settings_truth(run, names().writes_plainly, 1); }


bool copy_run_values_to_settings(const job &run, handle settings) {
    return for_each_run_value(settings, [&](handle name) {
        object value = run.scope.lookup(name);
        return value && PyObject_SetAttr(settings.ptr(), name.ptr(), value.ptr()) == 0;
    });
}

bool store_run_values_of_settings(const job &run, handle settings) {
    return for_each_run_value(settings, [&](handle name) {
        object value = host::attribute(settings, name);
        return value && run.scope.store(name, value);
    });
}

}  // namespace driver
