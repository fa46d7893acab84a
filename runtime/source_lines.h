// The source lines that failures report: one name per statement, the only place each number is written.
#pragma once

// Tracebacks show these numbers (`File "swivel", line N`), and users, tests and the batch's
// workers compare them: they are a contract. Code records a failure with the statement's
// name, never with a bare number.
namespace runtime::source_line {

// Module frame (`init swivel`).
inline constexpr int module_values = 1;  // version check, module, names and numbers, `__test__`
inline constexpr int import_cv2 = 3;
inline constexpr int import_math = 4;
inline constexpr int import_numpy = 5;
inline constexpr int import_os = 6;
inline constexpr int import_sys = 7;
inline constexpr int import_shutil = 8;
inline constexpr int import_resize = 9;             // from boxfit import resize
inline constexpr int import_crop_rect_center = 10;  // from trimmer import crop_rect_center
inline constexpr int define_rotate_image = 12;      // also its locals, code and defaults
inline constexpr int main_program_test = 40;

// rotate_image (`swivel.rotate_image`); binding failures report its definition line.
inline constexpr int rotate_image_binding = define_rotate_image;
inline constexpr int rotate_image_input_size = 13;  // also the prepared slice
inline constexpr int rotate_image_radians = 15;
inline constexpr int rotate_image_canvas_width = 17;
inline constexpr int rotate_image_canvas_height = 18;
inline constexpr int rotate_image_matrix = 20;
inline constexpr int rotate_image_shift_correction = 23;
inline constexpr int rotate_image_shift_x = 26;  // also the prepared index (0, 2)
inline constexpr int rotate_image_shift_y = 27;  // also the prepared index (1, 2)
inline constexpr int rotate_image_warp = 29;
inline constexpr int rotate_image_crop_test = 31;
inline constexpr int rotate_image_crop = 32;

// rotation_matrix (`swivel.rotation_matrix`), one statement: every failure reports it.
inline constexpr int define_rotation_matrix = 33;  // also its names, code and defaults

// rotate (`swivel.rotate`), defined after rotate_image and before the main-program test;
// binding failures report its definition line.
inline constexpr int define_rotate = 34;  // also its names, code and defaults
inline constexpr int rotate_binding = define_rotate;
inline constexpr int rotate_input = 35;    // img: an array, its shape and element type
inline constexpr int rotate_choices = 36;  // angle, scale, fit, border, fill, interpolation
inline constexpr int rotate_canvas = 37;
inline constexpr int rotate_matrix = 38;
inline constexpr int rotate_warp = 39;

// Command line and set-up.
inline constexpr int input_directory = 41;
inline constexpr int default_output_directory = 42;
inline constexpr int argument_count = 44;
inline constexpr int output_directory_argument = 45;
inline constexpr int angle_step_of_three = 46;
inline constexpr int angle_step_of_others = 48;
inline constexpr int output_exists_test = 50;
inline constexpr int output_creation = 51;
inline constexpr int listing = 53;
inline constexpr int entry_count = 54;

// File loop; `range` is also the line of the builtin fetched at initialization.
inline constexpr int file_range = 55;
inline constexpr int name_split = 56;
inline constexpr int input_path = 57;
inline constexpr int image_read = 58;  // with the entry's checks before the read
inline constexpr int case_test = 60;
inline constexpr int hand_over_name = 61;
inline constexpr int hand_over_path = 62;
inline constexpr int hand_over = 63;
inline constexpr int hand_over_progress = 64;
inline constexpr int start_angle_in_place = 65;
inline constexpr int start_angle_two_directories = 67;

// Angle sweep.
inline constexpr int sweep_test = 69;
inline constexpr int sweep_input_size = 70;
inline constexpr int sweep_rotation = 71;
inline constexpr int sweep_output_size = 72;
inline constexpr int sweep_size_test = 75;
inline constexpr int sweep_size_restore = 76;
inline constexpr int sweep_output_name = 78;
inline constexpr int sweep_output_path = 79;
inline constexpr int sweep_write = 80;  // with the refusal to write over an input
inline constexpr int sweep_progress = 81;
inline constexpr int sweep_advance = 82;

}  // namespace runtime::source_line
