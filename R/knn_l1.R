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
  # .C is registered with doubles here: convert once, keeping the dimensions.
  if (!is.double(x)) storage.mode(x) <- "double"
  if (!all(is.finite(x))) {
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

# A whole number >= 1 that fits the native int, as an integer.
check_k <- function(k) {
  if (!is.numeric(k) || length(k) != 1 || !is.finite(k) || k < 1 || k != round(k)) {
    stop_arg("k must be a single whole number of at least 1, not ", shown(k))
  }
  if (k >= size_limit) stop_arg("k must stay below 2^31, not ", format(k))
  as.integer(k)
}

check_nonnegative <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) || value < 0) {
    stop_arg(name, " must be a single finite number of at least 0, not ", shown(value))
  }
  as.double(value)
}

knn_l1 <- function(data, query = data, k = 1, eps = 0,
                   search = c("standard", "priority", "radius"),
                   tree = c("kd", "bd"), radius = NULL, cl = NULL) {
  if (!is.null(cl)) {
    return(knn_l1_on_cluster(cl, data, query, list(k = k, eps = eps, search = search,
                                                   tree = tree, radius = radius)))
  }
  search <- choose_option(search, c("standard", "priority", "radius"), "search")
  tree <- choose_option(tree, c("kd", "bd"), "tree")
  x <- as_point_matrix(data, "data")
  q <- if (missing(query)) x else as_point_matrix(query, "query")
  if (ncol(q) != ncol(x)) {
    stop_arg("query has ", ncol(q), " column(s) but data has ", ncol(x),
             if (ncol(q) == 1 && ncol(x) > 1)
               "; give a single point as matrix(point, nrow = 1)")
  }
  if (nrow(x) < 1) stop_arg("data must have at least one row")
  k <- check_k(k)
  if (search == "standard" && k > nrow(x)) {
    stop_arg("k (", k, ") must not exceed the number of data points (", nrow(x),
             ") for the standard search; the priority and radius searches accept it")
  }
  if (as.double(nrow(q)) * k >= size_limit) {
    stop_arg("nrow(query) x k = ", nrow(q), " x ", k, " reaches 2^31 results")
  }
  eps <- check_nonnegative(eps, "eps")
  if (search == "radius") {
    if (is.null(radius)) stop_arg("radius must be given for the radius search")
    radius <- check_nonnegative(radius, "radius")
  } else {
    if (!is.null(radius)) warning("radius is used only by search = \"radius\"; ignored",
                                  call. = FALSE)
    radius <- 0
  }

  nq <- nrow(q)
  out_names <- if (is.null(rownames(q))) NULL else list(rownames(q), NULL)
  if (nq == 0) {
    return(list(index = matrix(integer(0), 0, k, dimnames = out_names),
                dist = matrix(numeric(0), 0, k, dimnames = out_names)))
  }
  res <- .C(get_NN_2Set,
            x, q,
            ncol(x), nrow(x), nq, k,
            eps,
            match(search, c("standard", "priority", "radius")),
            as.integer(tree == "bd"),
            radius,
            nnIndex = integer(nq * k),
            nnDist = double(nq * k))
  # The native outputs are query-major: the k results of a query are adjacent.
  index <- matrix(res$nnIndex, nrow = nq, ncol = k, byrow = TRUE, dimnames = out_names)
  dist <- matrix(res$nnDist, nrow = nq, ncol = k, byrow = TRUE, dimnames = out_names)
  unfilled <- index == 0L
  index[unfilled] <- NA_integer_
  dist[unfilled] <- Inf
  list(index = index, dist = dist)
}
