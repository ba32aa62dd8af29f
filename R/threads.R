# The default number of threads of a query: the option vorn.threads, else the
# environment variable VORN_NUM_THREADS, else half the logical cores, at least 1.
vorn_threads <- function() {
  value <- getOption("vorn.threads")
  if (!is.null(value)) return(check_threads(value, "getOption(\"vorn.threads\")"))
  env <- Sys.getenv("VORN_NUM_THREADS")
  if (nzchar(env)) {
    number <- suppressWarnings(as.numeric(env))
    if (is.na(number)) {
      stop_arg("the environment variable VORN_NUM_THREADS must be a whole number of at least 1, ",
               "not \"", env, "\"")
    }
    return(check_threads(number, "the environment variable VORN_NUM_THREADS"))
  }
  cores <- parallel::detectCores(logical = TRUE)
  if (is.na(cores)) 1L else max(1L, as.integer(cores %/% 2))
}

check_threads <- function(value, name = "threads") check_whole(value, name)
