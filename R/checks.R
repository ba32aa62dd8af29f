# The native library counts and indexes with 32-bit integers: every size it is
# handed, and every product of sizes it allocates, must stay below 2^31.
size_limit <- 2^31

stop_arg <- function(...) stop(..., call. = FALSE)

# A scalar argument as the user wrote it, for messages.
shown <- function(value) {
  if (is.numeric(value) && length(value) == 1) format(value)
  else paste(deparse(value, width.cutoff = 60L, nlines = 1L), collapse = "")
}

# Turns data or query into a numeric matrix of points, one per row, or says
# exactly what is wrong with it. Sizes are checked before anything is copied.
as_point_matrix <- function(x, name) {
  if (is.data.frame(x)) {
    numeric_cols <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_cols)) {
      first <- which(!numeric_cols)[1]
      stop_arg(name, " must have numeric columns only; column '", names(x)[first], "' is ",
               class(x[[first]])[1])
    }
    check_size(nrow(x), length(x), name)
    x <- as.matrix(x)
  } else if (is.numeric(x) && is.null(dim(x))) {
    check_size(length(x), 1, name)
    x <- matrix(x, ncol = 1, dimnames = list(names(x), NULL))
  } else if (is.matrix(x) && is.numeric(x)) {
    check_size(nrow(x), ncol(x), name)
  } else {
    stop_arg(name, " must be a numeric matrix or a data.frame of numeric columns, not ",
             if (is.matrix(x)) paste(typeof(x), "matrix") else class(x)[1])
  }
  if (ncol(x) < 1) stop_arg(name, " must have at least one column")
  # The native code reads doubles: convert once, keeping the dimensions.
  if (!is.double(x)) storage.mode(x) <- "double"
  # min() and max() look at every value without a temporary as large as x (a
  # NaN or NA makes them so); only a matrix that holds a bad value pays for
  # finding where it is.
  if (length(x) > 0 && !(is.finite(min(x)) && is.finite(max(x)))) {
    bad <- which(!is.finite(x), arr.ind = TRUE)
    row <- min(bad[, 1])
    col <- min(bad[bad[, 1] == row, 2])
    stop_arg(name, " must hold finite values only: row ", row, ", column ", col,
             " is ", format(x[row, col]))
  }
  x
}

check_size <- function(rows, cols, name) {
  if (as.double(rows) * cols >= size_limit) {
    stop_arg(name, " is too large: nrow x ncol = ", format(rows, scientific = FALSE), " x ",
             cols, " reaches 2^31 values")
  }
}

# match.arg, with a message that names the argument.
choose_option <- function(value, choices, name) {
  tryCatch(match.arg(value, choices),
           error = function(e) {
             stop_arg(name, " must be one of ", paste0("\"", choices, "\"", collapse = ", "),
                      ", not ", shown(value))
           })
}

# A whole number of at least `least` that fits the native int, as an integer.
check_whole <- function(value, name, least = 1) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value < least ||
      value != round(value)) {
    stop_arg(name, " must be a single whole number of at least ", least, ", not ", shown(value))
  }
  if (value >= size_limit) stop_arg(name, " must stay below 2^31, not ", format(value))
  as.integer(value)
}

check_k <- function(k) check_whole(k, "k")

check_nonnegative <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value < 0) {
    stop_arg(name, " must be a single finite number of at least 0, not ", shown(value))
  }
  as.double(value)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    stop_arg(name, " must be TRUE or FALSE, not ", shown(value))
  }
  value
}

# The query's columns must be the data's: as many, and with the same names
# where both have names.
check_query_columns <- function(q, data_cols, data_names) {
  if (ncol(q) != data_cols) {
    stop_arg("query has ", ncol(q), " column(s) but data has ", data_cols,
             if (ncol(q) == 1 && data_cols > 1)
               "; give a single point as matrix(point, nrow = 1)")
  }
  query_names <- colnames(q)
  if (!is.null(query_names) && !is.null(data_names) && !identical(query_names, data_names)) {
    first <- which(query_names != data_names)[1]
    stop_arg("query's columns must be the data's: column ", first, " is '", query_names[first],
             "' in query but '", data_names[first], "' in data (query: ",
             paste(query_names, collapse = ", "), "; data: ", paste(data_names, collapse = ", "),
             ")")
  }
}

# The k > n rule, the same for knn_l1 and vorn_knn: the standard search refuses
# it, the priority and radius searches fill the places beyond n with NA and Inf.
# In a self-join each point skips itself, so n counts the other points.
check_k_for_search <- function(k, n, search, self = FALSE) {
  if (search == "standard" && k > n) {
    stop_arg("k (", k, ") must not exceed the number of ", if (self) "other ", "data points (",
             n, ") for the standard search", if (self) " in a self-join",
             "; the priority and radius searches accept it")
  }
}

check_results_size <- function(nq, k) {
  if (as.double(nq) * k >= size_limit) {
    stop_arg("nrow(query) x k = ", nq, " x ", k, " reaches 2^31 results")
  }
}
