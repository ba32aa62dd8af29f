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
  if (inherits(x, "Matrix")) {
    x <- dense_matrix(x, name)
  } else if (is.data.frame(x)) {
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
  check_coordinates(x, name)
  x
}

# A matrix of the Matrix package (sparse or not) as an ordinary one: the trees
# read dense coordinates, so it takes 8 bytes per entry, zeros included.
dense_matrix <- function(x, name) {
  check_size(nrow(x), ncol(x), name)
  x <- Matrix::as.matrix(x)  # the package that made x densifies it
  if (!is.numeric(x)) {
    stop_arg(name, " must be a numeric matrix or a data.frame of numeric columns, not ",
             typeof(x), " matrix")
  }
  x
}

# The coordinates the library answers for exactly: finite, and of magnitude
# at most its limit, so that no cell side or L1 distance overflows.
coord_limit <- function() .Call(C_vorn_coord_limit)

# min() and max() look at every value without a temporary as large as x (a NaN
# or NA makes them so); only a matrix that holds a bad value pays for finding
# where it is.
check_coordinates <- function(x, name) {
  if (length(x) == 0) return(invisible())
  limit <- coord_limit()
  lo <- min(x)
  hi <- max(x)
  if (is.finite(lo) && is.finite(hi) && lo >= -limit && hi <= limit) return(invisible())
  bad <- which(!is.finite(x) | abs(x) > limit, arr.ind = TRUE)
  row <- min(bad[, 1])
  col <- min(bad[bad[, 1] == row, 2])
  value <- x[row, col]
  if (!is.finite(value)) {
    stop_arg(name, " must hold finite values only: row ", row, ", column ", col,
             " is ", format(value))
  }
  stop_arg(name, " must hold coordinates of magnitude at most ", format(limit),
           " (beyond it cell sides and L1 distances could overflow): row ", row, ", column ",
           col, " is ", format_exact(value))
}

# The shortest of the 15- to 17-digit forms that reads back as x itself, so that a
# value just beyond the limit is not shown as the limit.
format_exact <- function(x) {
  for (digits in 15:16) {
    text <- format(x, digits = digits)
    if (as.numeric(text) == x) return(text)
  }
  format(x, digits = 17)
}

# The query as a point matrix with the tree's columns. A plain vector of as
# many values as the data has columns is one point; with one column, a vector
# is a column of points, as for the data; any other vector is refused for its
# one column.
as_query_matrix <- function(query, d, data_names) {
  if (is.numeric(query) && is.null(dim(query)) && d > 1 && length(query) == d) {
    query <- matrix(query, nrow = 1, dimnames = list(NULL, names(query)))
  }
  q <- as_point_matrix(query, "query")
  check_query_columns(q, d, data_names)
  q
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

# One radius for every query, or one per query.
check_radius <- function(radius, nq) {
  if (missing(radius)) stop_arg("radius must be given")
  if (!is.numeric(radius) || length(radius) <= 1) return(check_nonnegative(radius, "radius"))
  if (length(radius) != nq) {
    stop_arg("radius must be a single number or one number per query (", nq, "), not ",
             length(radius), " numbers")
  }
  bad <- which(!is.finite(radius) | radius < 0)
  if (length(bad) > 0) {
    stop_arg("radius[", bad[1], "] must be a finite number of at least 0, not ",
             format(radius[bad[1]]))
  }
  as.double(radius)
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
               "; give a single point as a vector of ", data_cols,
               " values or as matrix(point, nrow = 1)")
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

# The arguments of a search of the checked query matrix q over points of
# `shape` (a tree object, or a list with n), checked and converted. A NULL q
# is the self-join: the n points themselves, each skipping itself. The radius
# search takes k = 0 (count only) and one radius or one per query.
check_search <- function(shape, q, search, k, eps, radius, max_visit, threads, progress,
                         last = FALSE) {
  self <- is.null(q)
  nq <- if (self) shape$n else nrow(q)
  k <- if (search == "radius") check_whole(k, "k", least = 0) else check_k(k)
  check_k_for_search(k, shape$n - self, search, self)
  check_results_size(nq, k)
  if (search == "radius") radius <- check_radius(radius, nq)
  last <- check_flag(last, "last")
  if (last && k == 0) stop_arg("last = TRUE needs k of at least 1")
  list(q = q, self = self, nq = nq, search = search, k = k,
       eps = check_nonnegative(eps, "eps"), radius = radius,
       max_visit = check_whole(max_visit, "max_visit", least = 0), last = last,
       threads = check_threads(threads), progress = check_flag(progress, "progress"))
}

check_results_size <- function(nq, k) {
  if (as.double(nq) * k >= size_limit) {
    stop_arg("nrow(query) x k = ", nq, " x ", k, " reaches 2^31 results")
  }
}
