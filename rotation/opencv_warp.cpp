// The call of the warp statement: swivel's own Lanczos or bicubic kernel where the callee is OpenCV's warpAffine, the call itself elsewhere.
#include "rotation/opencv_warp.h"

#include "host/calls.h"
#include "host/imports.h"
#include "host/module.h"
#include "host/native.h"
#include "host/numbers.h"
#include "host/strings.h"
#include "rotation/warp_kernel.h"
#include "rotation/warp_probe.h"
#include "rotation/warp_threads.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace rotation {

namespace {

using host::handle;
using host::object;
namespace warp = rotation::warp;

// OpenCV's INTER_LANCZOS4 and INTER_CUBIC, and its BORDER_CONSTANT, BORDER_REPLICATE and
// BORDER_REFLECT. Where no border mode is passed, OpenCV's default, a constant zero border, is
// the one to reproduce.
constexpr long lanczos4 = 4;
constexpr long bicubic = 2;
constexpr int filter_count = 3;  // by warp::interpolation
constexpr long opencv_borders[] = {0, 1, 2};
// A side past int16 coordinates, or a canvas past a gigabyte, is left to OpenCV.
constexpr long longest_side = 32767;
constexpr long long most_target_bytes = 1LL << 30;

// Where a user sees which path the process takes: a module registered in sys.modules.
constexpr const char *report_module = "_swivel_warp";

enum class decision { untried, kernel, opencv };

// The kernels the probe vouches for apart, by the form of the call: OpenCV's default border
// (no border keywords), and the constant, replicate and reflect borders passed as keywords;
// each for every interpolation and element type apart.
enum kernel_kind { default_border, constant_border, replicate_border, reflect_border, kind_count };
constexpr const char *kind_names[kind_count] = {"default", "constant", "replicate", "reflect"};

// The element types the kernels take, by the buffer format NumPy exports in native order,
// and the name NumPy gives each.
constexpr int type_count = 4;
struct element_type {
    warp::sample_type type;
    const char *format;
    const char *numpy_name;
};
constexpr element_type element_types[type_count] = {{warp::sample_type::u8, "B", "uint8"},
                                                    {warp::sample_type::u16, "H", "uint16"},
                                                    {warp::sample_type::s16, "h", "int16"},
                                                    {warp::sample_type::f32, "f", "float32"}};

int type_index(warp::sample_type type) { return static_cast<int>(type); }

// The process's decision, made at the first call the kernel could take, and what the kernel's
// calls need from NumPy and OpenCV. One per process (each extension that carries the module's
// code keeps its own and probes once): the probe's verdict is a fact about this process's
// OpenCV. The references are never released, as no static object may release one.
struct kernel_choice {
    decision made = decision::untried;        // the process's: its environment, its CPU
    // Each kernel's probe, by interpolation, element type and border.
    decision kinds[filter_count][type_count][kind_count] = {};
    warp::kernel_path path = warp::kernel_path::scalar;
    const void *opencv_code = nullptr;  // the C function of the warpAffine that was probed
    PyObject *ndarray = nullptr;        // numpy.ndarray, numpy.empty, its two dtypes
    PyObject *empty = nullptr;
    PyObject *dtypes[type_count] = {};  // numpy.uint8, uint16, int16, float32
    PyObject *float64 = nullptr;
    PyObject *thread_count = nullptr;   // cv2.getNumThreads
};

kernel_choice &process_choice() {
    static kernel_choice choice;
    return choice;
}

// Whether `code` lies in OpenCV's extension module (cv2.so, cv2.abi3.so, cv2.cpython-*.so).
bool lies_in_opencv(const void *code) {
    Dl_info info;
    if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    const char *base = std::strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    return std::strncmp(base, "cv2", 3) == 0;
}

// OpenCV's own built-in `name`: its C code, or null for anything else.
const void *opencv_function_code(handle value, const char *name) {
    host::builtin_function function;
    if (!host::builtin_function_of(value, function) || std::strcmp(function.name, name) != 0) {
        return nullptr;
    }
    if (function.code == process_choice().opencv_code) {
        return function.code;
    }
    return lies_in_opencv(function.code) ? function.code : nullptr;
}

// The kernel's interpolation for `flags`: the exact int INTER_LANCZOS4 or INTER_CUBIC.
bool read_interpolation(handle flags, warp::interpolation &filter) {
    long value = 0;
    if (!host::exact_integer_value(flags, value) || (value != lanczos4 && value != bicubic)) {
        return false;
    }
    filter = value == bicubic ? warp::interpolation::cubic : warp::interpolation::lanczos;
    return true;
}

// An array as the kernel reads it, its buffer held for the call.
struct array_source {
    host::buffer_view view;
    warp::source_image image;
    int dimensions = 0;
};

// An exact ndarray of bytes, 2-D or 3-D with 1 to 4 channels, pixels and samples contiguous,
// rows forward; anything else is OpenCV's to convert.
bool read_image(const kernel_choice &c, handle img, array_source &out) {
    if (reinterpret_cast<PyObject *>(Py_TYPE(img.ptr())) != c.ndarray || !out.view.acquire(img, false)) {
        return false;
    }
    const host::buffer_view &v = out.view;
    const int dims = v.dimensions();
    const element_type *found = nullptr;
    for (const element_type &t : element_types) {
        if (std::strcmp(v.format(), t.format) == 0 && v.item_size() == warp::sample_size(t.type)) {
            found = &t;
        }
    }
    if (!found || (dims != 2 && dims != 3)) {
        return false;
    }
    const Py_ssize_t item = v.item_size();
    const Py_ssize_t h = v.extent(0), w = v.extent(1), cn = dims == 3 ? v.extent(2) : 1;
    if (h < 1 || w < 1 || h > longest_side || w > longest_side || cn < 1 || cn > warp::most_channels) {
        return false;
    }
    if (v.stride(dims - 1) != item || (dims == 3 && v.stride(1) != cn * item) || v.stride(0) < w * cn * item) {
        return false;
    }
    out.image.data = static_cast<const std::uint8_t *>(v.data());
    out.image.width = static_cast<int>(w);
    out.image.height = static_cast<int>(h);
    out.image.channels = static_cast<int>(cn);
    out.image.row_stride = v.stride(0);
    out.image.type = found->type;
    out.dimensions = dims;
    return true;
}

// An exact 2 x 3 float64 ndarray, read into `forward` as OpenCV reads it.
bool read_matrix(const kernel_choice &c, handle matrix, double (&forward)[6]) {
    host::buffer_view v;
    if (reinterpret_cast<PyObject *>(Py_TYPE(matrix.ptr())) != c.ndarray || !v.acquire(matrix, false)) {
        return false;
    }
    if (v.item_size() != 8 || std::strcmp(v.format(), "d") != 0 || v.dimensions() != 2 ||
        v.extent(0) != 2 || v.extent(1) != 3) {
        return false;
    }
    const char *data = static_cast<const char *>(v.data());
    for (int r = 0; r < 2; ++r) {
        for (int col = 0; col < 3; ++col) {
            std::memcpy(&forward[r * 3 + col], data + r * v.stride(0) + col * v.stride(1), sizeof(double));
        }
    }
    return true;
}

// The size pair (width, height) of exact ints, within the kernel's bounds for `channels`
// samples of `sample_bytes` each.
bool read_size(handle size, int channels, int sample_bytes, int &width, int &height) {
    object first = host::item_at(size, 0);
    object second = first ? host::item_at(size, 1) : object();
    long w = 0, h = 0;
    if (!second || !host::exact_integer_value(first, w) || !host::exact_integer_value(second, h)) {
        PyErr_Clear();
        return false;
    }
    if (w < 1 || h < 1 || w > longest_side || h > longest_side ||
        static_cast<long long>(w) * h * channels * sample_bytes > most_target_bytes) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// A new C-contiguous array of `type` shaped as OpenCV shapes its result: (h, w) for one
// channel, (h, w, cn) for more. Empty, with the exception cleared, when NumPy cannot make it.
object new_target(const kernel_choice &c, int width, int height, int channels, warp::sample_type type,
                  host::buffer_view &view) {
    object h = host::make_integer(height);
    object w = h ? host::make_integer(width) : object();
    object cn = w ? host::make_integer(channels) : object();
    object shape;
    if (cn) {
        shape = channels == 1 ? host::make_tuple({h, w}) : host::make_tuple({h, w, cn});
    }
    object array = shape ? host::call(c.empty, {shape, c.dtypes[type_index(type)]}) : object();
    if (!array || !view.acquire(array, true) ||
        view.stride(0) != static_cast<Py_ssize_t>(width) * channels * warp::sample_size(type)) {
        PyErr_Clear();
        return {};
    }
    return array;
}

// The plan of a warp by `forward` onto a target of the given size; false when it cannot be
// allocated or its coordinates would leave int's range, where OpenCV's releases differ.
bool plan_warp(const double (&forward)[6], int width, int height, warp::interpolation filter,
               warp::warp_plan &plan) {
    try {
        plan = warp::make_plan(forward, width, height, filter);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return plan.within_int_range;
}

// The warp itself on `threads` threads, with the interpreter's lock released as OpenCV
// releases it.
void run_kernel(const warp::warp_source &source, const warp::warp_plan &plan, const warp::target_image &target,
                warp::kernel_path path, int threads) {
    host::unlocked_scope unlocked;
    if (threads == 1) {
        warp::warp_rows(source, plan, target, 0, target.height, path);
    } else {
        warp::warp_rows_on_threads(source, plan, target, path, threads);
    }
}

// OpenCV's threads for a warp onto `pixels` target pixels: its thread count, but no more than
// its stripes of 65536 pixels each, so that a small warp stays on the calling thread as
// OpenCV keeps it on one.
int threads_for(long opencv_threads, long long pixels) {
    const long long stripes = (pixels + 65535) / 65536;
    const long long threads = opencv_threads < stripes ? opencv_threads : stripes;
    return threads < 1 ? 1 : static_cast<int>(threads > 64 ? 64 : threads);
}

// OpenCV's saturate_cast of a border value to each type: for the integer types rounded to
// nearest, ties to even, then clamped; for float32 the nearest float. Only finite values
// within int's range are taken: past it the rounding of OpenCV's builds differs.
bool within_fill_range(double value) { return value > -2147483648.0 && value < 2147483647.0; }

double clamped(double value, double low, double high) { return value < low ? low : (value > high ? high : value); }

void saturate_fill(warp::border_rule &rule, warp::sample_type type) {
    for (int k = 0; k < warp::most_channels; ++k) {
        const double value = rule.fill_value[k];
        const double rounded = std::nearbyint(value);
        rule.fill[k] = static_cast<std::uint8_t>(clamped(rounded, 0, 255));
        switch (type) {
            case warp::sample_type::u16: rule.fill_sample[k] = static_cast<float>(clamped(rounded, 0, 65535)); break;
            case warp::sample_type::s16: rule.fill_sample[k] = static_cast<float>(clamped(rounded, -32768, 32767)); break;
            case warp::sample_type::f32: rule.fill_sample[k] = static_cast<float>(value); break;
            default: rule.fill_sample[k] = rule.fill[k]; break;
        }
    }
}

// The kernel's border for the call's: the kind and rule, or false where the kernel has none
// (another mode, a border value that is not a tuple of four exact floats).
bool read_border(const border_call &call, kernel_kind &kind, warp::border_rule &rule) {
    if (!call.mode) {
        kind = default_border;
        return true;
    }
    long mode = 0;
    if (!host::exact_integer_value(call.mode, mode)) {
        return false;
    }
    if (mode == opencv_borders[0]) {
        kind = constant_border;
        rule.mode = warp::border_mode::constant;
    } else if (mode == opencv_borders[1]) {
        kind = replicate_border;
        rule.mode = warp::border_mode::replicate;
    } else if (mode == opencv_borders[2]) {
        kind = reflect_border;
        rule.mode = warp::border_mode::reflect;
    } else {
        return false;
    }
    PyObject *value = call.value.ptr();
    if (!PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) != 4) {
        return false;
    }
    for (int k = 0; k < 4; ++k) {
        PyObject *item = PyTuple_GET_ITEM(value, k);
        if (!PyFloat_CheckExact(item) || !within_fill_range(PyFloat_AS_DOUBLE(item))) {
            return false;
        }
        rule.fill_value[k] = PyFloat_AS_DOUBLE(item);
    }
    return true;
}

// Shows a decision in the report module: `name` ("path", or a kernel's name) becomes `path`
// ("avx2", "scalar" or "opencv"), and `reason` the reason, where one is given.
void report(const char *name, const char *path, const char *reason) {
    object module = host::shared_module(report_module);
    object path_text = module ? host::make_text(path, std::strlen(path)) : object();
    object reason_text = path_text && reason ? host::make_text(reason, std::strlen(reason)) : object();
    if (!path_text || !host::set_module_attribute(module, name, path_text) ||
        (reason && (!reason_text || !host::set_module_attribute(module, "reason", reason_text)))) {
        PyErr_Clear();
    }
}

// NumPy's and OpenCV's objects that the kernel's calls use, fetched once; false, with the
// exception cleared, when one is missing.
bool fetch_collaborators(kernel_choice &c) {
    object numpy = host::import_top_level("numpy");
    object opencv = numpy ? host::import_top_level("cv2") : object();
    constexpr int count = 4 + type_count;
    object names[count] = {host::intern_name("ndarray"), host::intern_name("empty"), host::intern_name("float64"),
                           host::intern_name("getNumThreads")};
    for (int t = 0; t < type_count; ++t) {
        names[4 + t] = host::intern_name(element_types[t].numpy_name);
    }
    object found[count];
    bool complete = static_cast<bool>(opencv);
    for (int i = 0; complete && i < count; ++i) {
        complete = names[i] && (found[i] = host::attribute(i == 3 ? opencv : numpy, names[i]));
    }
    if (!complete || !opencv_function_code(found[3], "getNumThreads")) {
        PyErr_Clear();
        c.made = decision::opencv;
        report("path", "opencv", "NumPy's ndarray or OpenCV's getNumThreads could not be found");
        return false;
    }
    c.ndarray = found[0].release();
    c.empty = found[1].release();
    c.float64 = found[2].release();
    c.thread_count = found[3].release();
    for (int t = 0; t < type_count; ++t) {
        c.dtypes[t] = found[4 + t].release();
    }
    return true;
}

// One kernel's probe, at the first call that kernel could take: its verdict, shown in the
// report module under the border's name, prefixed for the types past 8 bits by the type's
// ("uint16_replicate") and for bicubic by "cubic" ("cubic_reflect").
void probe_kind(kernel_choice &c, warp::interpolation filter, warp::sample_type type, kernel_kind kind,
                handle opencv_warp, const border_call &call) {
    warp::border_rule rule;
    object fill;
    border_call probe_call = call;
    decision &verdict = c.kinds[static_cast<int>(filter)][type_index(type)][kind];
    std::string name = kind_names[kind];
    if (type != warp::sample_type::u8) {
        name = std::string(element_types[type_index(type)].numpy_name) + "_" + name;
    }
    if (filter != warp::interpolation::lanczos) {
        name = "cubic_" + name;  // the verdict of OpenCV 5's floats, where probed, replaces the table's
    }
    if (kind != default_border) {
        object values[4];
        for (int k = 0; k < 4; ++k) {
            if (!(values[k] = host::make_float(probe_fill[k]))) break;
        }
        if (values[3]) fill = host::make_tuple({values[0], values[1], values[2], values[3]});
        if (!fill) {
            PyErr_Clear();
            verdict = decision::opencv;
            report(name.c_str(), "opencv", nullptr);
            return;
        }
        probe_call.value = fill;
        kernel_kind same_kind;
        read_border(probe_call, same_kind, rule);
    }
    saturate_fill(rule, type);
    const probe_objects objects{c.empty, c.dtypes[type_index(type)], c.float64};
    const bool matched = probe_matches(objects, c.path, opencv_warp, probe_call, filter, type, rule);
    verdict = matched ? decision::kernel : decision::opencv;
    report(name.c_str(), matched ? warp::path_name(c.path) : "opencv", nullptr);
}

// The first decision of the process: SWIVEL_WARP=opencv keeps every call OpenCV's, =scalar
// runs the kernels without vector instructions; otherwise the AVX2 path where the CPU has it
// and the probe of 8-bit Lanczos images under OpenCV's default border matches OpenCV's bytes,
// and OpenCV everywhere else. That probe is made in the form of rotate_image's call, whatever
// the first call's.
void decide(kernel_choice &c, const void *code, handle opencv_warp) {
    const char *wanted = std::getenv("SWIVEL_WARP");
    const bool want_opencv = wanted && std::strcmp(wanted, "opencv") == 0;
    const bool want_scalar = wanted && std::strcmp(wanted, "scalar") == 0;
    c.made = decision::opencv;
    if (want_opencv) {
        report("path", "opencv", "SWIVEL_WARP=opencv");
        return;
    }
    c.path = want_scalar ? warp::kernel_path::scalar : warp::fastest_path();
    if (c.path == warp::kernel_path::scalar && !want_scalar) {
        // The scalar path is exact but no faster than OpenCV's own scalar code.
        report("path", "opencv", "this CPU has no AVX2, and the scalar kernel is no faster than OpenCV");
        return;
    }
    warp::prepare_tables();
    object flags_name = host::intern_name("flags");
    object names = flags_name ? host::make_tuple({flags_name}) : object();
    object flags = names ? host::make_integer(lanczos4) : object();
    if (!flags) {
        PyErr_Clear();
        report("path", "opencv", "the probe's call could not be made");
        return;
    }
    c.made = decision::kernel;
    probe_kind(c, warp::interpolation::lanczos, warp::sample_type::u8, default_border, opencv_warp,
               border_call{names, flags, handle(), handle()});
    if (c.kinds[0][0][default_border] != decision::kernel) {
        c.made = decision::opencv;
        report("path", "opencv", "the probe's bytes differed from cv2.warpAffine's, or its call failed");
        return;
    }
    c.opencv_code = code;
    report("path", warp::path_name(c.path), "the probe matched cv2.warpAffine");
}

// The threads OpenCV would use, as cv2.getNumThreads() says; 0 when it cannot say.
long opencv_threads(const kernel_choice &c) {
    object count = host::call(c.thread_count, {});
    long value = 0;
    if (!count) {
        PyErr_Clear();
        return 0;
    }
    return host::exact_integer_value(count, value) && value >= 1 ? value : 0;
}

// The kernel's answer to the call, or empty (no exception) where the call is OpenCV's to make.
object kernel_answer(kernel_choice &c, const void *code, handle warp, handle img, handle matrix, handle size,
                     const border_call &call) {
    kernel_kind kind = default_border;
    warp::interpolation filter = warp::interpolation::lanczos;
    warp::border_rule rule;
    long threads = 0;
    if (!read_interpolation(call.flags, filter) || !read_border(call, kind, rule) ||
        !(c.thread_count || fetch_collaborators(c)) || !(threads = opencv_threads(c))) {
        return {};
    }
    array_source source;
    double forward[6];
    int width = 0, height = 0;
    if (!read_image(c, img, source) || !read_matrix(c, matrix, forward) ||
        !read_size(size, source.image.channels, warp::sample_size(source.image.type), width, height)) {
        return {};
    }
    const warp::sample_type type = source.image.type;
    if (type != warp::sample_type::u8 && source.image.channels == 1 &&
        (filter != warp::interpolation::lanczos || warp::fastest_path() != warp::kernel_path::avx2)) {
        // One channel of a float-computed type is fast on the Lanczos vector path alone, whose
        // sums take eight pixels; elsewhere OpenCV's scalar code is as fast.
        return {};
    }
    if (filter == warp::interpolation::cubic && type != warp::sample_type::u8) {
        // OpenCV's bicubic warp of the wider types is its float arithmetic, left to it.
        return {};
    }
    if (c.made == decision::untried) {
        decide(c, code, warp);
    }
    if (filter == warp::interpolation::cubic && c.made == decision::kernel) {
        // OpenCV 4's fixed-point table or OpenCV 5's floats: the first one's probe tells.
        decision &table = c.kinds[static_cast<int>(filter)][type_index(type)][kind];
        if (table == decision::untried) {
            probe_kind(c, filter, type, kind, warp, call);
        }
        if (table == decision::opencv) {
            filter = warp::interpolation::cubic_float;
        }
    }
    if (filter == warp::interpolation::cubic_float && source.image.channels == 2) {
        // OpenCV 5 warps two channels in scalar code of other arithmetic, left to it.
        return {};
    }
    decision &verdict = c.kinds[static_cast<int>(filter)][type_index(type)][kind];
    if (verdict == decision::opencv) {
        return {};
    }
    if (c.made == decision::kernel && verdict == decision::untried) {
        probe_kind(c, filter, type, kind, warp, call);
    }
    host::buffer_view view;
    warp::warp_plan plan;
    warp::warp_source from;
    object result;
    if (c.made != decision::kernel || verdict != decision::kernel || code != c.opencv_code ||
        !plan_warp(forward, width, height, filter, plan)) {
        return {};
    }
    saturate_fill(rule, type);
    try {
        if (!warp::make_warp_source(source.image, plan, rule, from)) {
            return {};
        }
    } catch (const std::bad_alloc &) {
        return {};
    }
    if (!(result = new_target(c, width, height, source.image.channels, type, view))) {
        return {};
    }
    const warp::target_image target{static_cast<std::uint8_t *>(view.data()), width, height, view.stride(0)};
    run_kernel(from, plan, target, c.path, threads_for(threads, static_cast<long long>(width) * height));
    return result;
}

}  // namespace

object warp_affine(handle warp, handle img, handle matrix, handle size, handle keyword_names, handle flags,
                     handle border_mode, handle border_value) {
    kernel_choice &c = process_choice();
    const border_call call{keyword_names, flags, border_mode, border_value};
    const void *code = c.made == decision::opencv ? nullptr : opencv_function_code(warp, "warpAffine");
    if (code) {
        object answer = kernel_answer(c, code, warp, img, matrix, size, call);
        if (answer) {
            return answer;
        }
    }
    return call_opencv(warp, img, matrix, size, call);
}

}  // namespace rotation
