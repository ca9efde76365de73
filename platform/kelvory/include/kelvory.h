/* kelvory: a small modal physical-model engine driven by a line-oriented script.
 *
 * One context holds one model. Statements build the model one at a time
 * (kelvory_execute_script); synthesis computes one vector of the model's outputs from
 * its inputs. Nothing here is thread-safe: callers serialise every call on one context.
 * Synthesis allocates nothing and writes no text.
 */
#ifndef KELVORY_H
#define KELVORY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kelvory_context kelvory_context;
/* A script variable (engine object): a number, controller, object, access, connection or
   point. Valid until the next new() or kelvory_clear on its context. */
typedef struct kelvory_variable kelvory_variable;

/* Argument record: `types` holds one type letter per value ('i' 64-bit integer,
   'f' float in the slot's first 4 bytes, 'd' double, 's' text pointer, 'p' engine
   object), `values` one 8-byte slot per value. Messages the engine sends carry their
   name as the first value ('s'). */
typedef union Kelvory_Value {
  long long i;
  float f;
  double d;
  const char* s;
  kelvory_variable* p;
} Kelvory_Value;

typedef struct _Kelvory_Arguments {
  char* types;
  Kelvory_Value* values;
} Kelvory_Arguments;

/* Text output: the text and its length (no terminator guaranteed). */
typedef void (*kelvory_text_function)(const char* text, int length);
/* Engine message: sent from inside the calls that produce it (synthesis included). */
typedef void (*kelvory_message_sender)(void* owner, Kelvory_Arguments* message);
/* File reader: answers 0 with `*data` (malloc'ed, NUL-terminated; the engine frees it)
   and `*size` (bytes, terminator excluded), or -1. */
typedef int (*kelvory_file_reader)(const char* name, char** data, long* size);

/* Records. `template_text` has one character per value; the letters are set by the caller. */
Kelvory_Arguments* kelvory_alloc_arguments(const char* template_text);
void kelvory_free_arguments(Kelvory_Arguments* arguments);
int kelvory_number_of_arguments(const char* types);

/* Process set-up. */
int kelvory_initialize(void* reserved1, void* reserved2);
int kelvory_disable_function(const char* name);
void kelvory_redirect_stdout_to_function(kelvory_text_function writer);
void kelvory_redirect_stderr_to_function(kelvory_text_function writer);
void kelvory_get_version(char text[32]);

/* Context life cycle and hooks. */
kelvory_context* kelvory_make_context(void);
void kelvory_destroy_context(kelvory_context* context);
void kelvory_clear(kelvory_context* context);
void kelvory_set_default_message_level(kelvory_context* context, int level);
void kelvory_set_foreign_message_sender(kelvory_context* context, void* owner,
                                        kelvory_message_sender sender);
void kelvory_set_foreign_file_reader(kelvory_context* context, kelvory_file_reader reader);
int kelvory_chdir(kelvory_context* context, const char* directory);
void kelvory_set_access_normalised(kelvory_context* context, int normalised);

/* Script. */
int kelvory_execute_script(kelvory_context* context, const char* statement);
int kelvory_set_precision(kelvory_context* context, const char* precision);
int kelvory_multi(kelvory_context* context);

/* Synthesis: `frames` samples of `n_in` inputs into `n_out` outputs. Answers 0, or the
   context's error code (outputs zero). */
int kelvory_max_synthesis_double_precision(kelvory_context* context, long frames, long n_in,
                                           long n_out, double** in, double** out);
int kelvory_max_synthesis(kelvory_context* context, long frames, long n_in, long n_out,
                          float** in, float** out);
int kelvory_error_get_code_context(kelvory_context* context);
int kelvory_get_num_input_channels(kelvory_context* context);
int kelvory_get_num_output_channels(kelvory_context* context);
double kelvory_get_sample_rate(kelvory_context* context);

/* Variables and queries. Indices count script variables from 0 in definition order;
   texts are written into 128 bytes. */
int kelvory_script_get_num_variables(kelvory_context* context);
int kelvory_get_namelist(kelvory_context* context, int index, char text[128]);
int kelvory_num_ctrllist(kelvory_context* context);
int kelvory_get_ctrllist(kelvory_context* context, int index, char text[128]);
int kelvory_is_simple_object(kelvory_context* context, int index);
int kelvory_is_controller(kelvory_context* context, int index);
int kelvory_is_access(kelvory_context* context, int index);
kelvory_variable* kelvory_get_named_variable(kelvory_context* context, const char* name);
double kelvory_get_frequency(kelvory_context* context, kelvory_variable* object, int mode);
double kelvory_get_loss(kelvory_context* context, kelvory_variable* object, int mode);
int kelvory_get_controller_internal_name_for_message(kelvory_context* context, char text[128],
                                                     const char* message_name);

/* Control. */
int kelvory_message(kelvory_context* context, const char* selector, int count,
                    const double* values);
int kelvory_freeze_object(kelvory_context* context, kelvory_variable* object);
int kelvory_unfreeze_object(kelvory_context* context, kelvory_variable* object);
/* Zeroes the states of one object, or of the whole model (connections included) and the
   error code when `object` is null. */
int kelvory_reset_objects_dynamics(kelvory_context* context, kelvory_variable* object);

/* Settings: records whose first value is the keyword ('s') or an engine object ('p'). */
int kelvory_set_info(kelvory_context* context, Kelvory_Arguments* arguments);
int kelvory_set_object_pitchbend(kelvory_context* context, Kelvory_Arguments* arguments);
int kelvory_get_info_as_string(kelvory_context* context, char text[128],
                               Kelvory_Arguments* arguments);
/* Describes one value (its letter and slot) for "type" or "message-name". */
int kelvory_get_info_string(const char* keyword, char letter, const Kelvory_Value* value,
                            char text[128]);

#ifdef __cplusplus
}
#endif

#endif
