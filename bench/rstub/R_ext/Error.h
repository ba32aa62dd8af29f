// The two declarations of R's R_ext/Error.h that the library uses, for a
// benchmark build on a machine without R's headers.
#ifndef R_ERROR_H_
#define R_ERROR_H_

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void Rf_error(const char*, ...);
void Rf_warning(const char*, ...);

#ifdef __cplusplus
}
#endif

#endif
