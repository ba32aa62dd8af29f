# A tree sharded over the workers of a `parallel` cluster: each worker holds
# the rows of one shard and its own tree over them, and the caller keeps each
# shard's bounding box, by which queries are routed (shard_route.R). Shards are
# either spatial cells of the caller's data (shard_partition.R) or the rows
# that each worker loads itself.

# Sharded trees that were garbage collected, or whose build was interrupted,
# as (cluster, id) pairs. A finalizer may run while a cluster is in the middle
# of another exchange, and an interrupted build may still be running on the
# workers; so they are only noted, and the next sharded call frees their trees.
pending_frees <- new.env(parent = emptyenv())
pending_frees$items <- list()

# Numbers the caller's sharded trees; with the caller's host and process id
# and a random part it makes tree ids unique among all callers and sessions.
shard_counter <- new.env(parent = emptyenv())
shard_counter$value <- 0

# Made once per session: a tree's state that holds another environment than
# this one was restored by readRDS (or came from another session), and its
# connections are no longer its workers'.
session_marker <- new.env(parent = emptyenv())

# Builds one tree per worker over one spatial cell of the rows of the point
# matrix x. `...` are the tree's arguments, checked by vorn_tree.
shard_tree <- function(x, cl, ...) {
  check_cluster(cl)
  free_pending()
  workers <- length(cl)
  if (nrow(x) < workers) {
    stop_arg("data has ", nrow(x), " row(s), fewer than the ", workers,
             " workers of the cluster: every shard needs at least one row")
  }
  partition <- spatial_partition(x, workers)
  state <- new_shard_state(cl)
  args <- list(...)
  # One worker takes the matrix as it is; more take copies of their rows, each
  # made once the workers before it have theirs and are building.
  built <- build_shards(state, "shard_worker_build", function(i) {
    rows <- if (workers == 1) x else .Call(C_vorn_rows, x, partition$cells[[i]])
    list(rows = rows, ids = partition$cells[[i]], id = state$id, args = args)
  })
  new_shard_tree(state, built, args, colnames(x), cuts = partition$cuts)
}

# Builds one tree per worker over the rows that load(worker, workers) returns
# there; rows are numbered shard by shard, in the workers' order.
shard_tree_loaded <- function(cl, load, ...) {
  if (is.null(cl)) {
    stop_arg("load is run by the workers of a cluster: give cl too, as in ",
             "vorn_tree(cl = cl, load = load)")
  }
  check_cluster(cl)
  if (!is.function(load) && !(is.character(load) && length(load) == 1 && !is.na(load))) {
    stop_arg("load must be a function(worker, workers) or the name of one that exists on ",
             "the workers, not ", shown(load))
  }
  free_pending()
  workers <- length(cl)
  state <- new_shard_state(cl)
  args <- list(...)
  built <- build_shards(state, "shard_worker_load", lapply(seq_len(workers), function(i) {
    list(load = load, worker = i, workers = workers, id = state$id, args = args)
  }))
  check_loaded(state, built)
  rows <- vapply(built, `[[`, integer(1), "rows")
  first <- cumsum(c(0L, rows[-workers])) + 1L
  round_trip(state, seq_len(workers), "shard_worker_number",
             lapply(first, function(f) list(id = state$id, first = f)), "number its rows")
  new_shard_tree(state, built, args, built[[1]]$colnames, first_row = first)
}

# The loaders' rows must form one data set: the same columns on every worker,
# and global row numbers that fit the library's integers.
check_loaded <- function(state, built) {
  problem <- NULL
  columns <- vapply(built, function(b) ncol(b$box), integer(1))
  named <- vapply(built, function(b) identical(b$colnames, built[[1]]$colnames), logical(1))
  if (any(columns != columns[1])) {
    i <- which(columns != columns[1])[1]
    problem <- paste0(worker_name(state, i), " loaded rows of ", columns[i], " column(s), ",
                      worker_name(state, 1), " rows of ", columns[1])
  } else if (!all(named)) {
    problem <- paste0(worker_name(state, which(!named)[1]), " loaded columns named other than ",
                      "those of ", worker_name(state, 1))
  } else if (sum(as.double(vapply(built, `[[`, integer(1), "rows"))) >= size_limit) {
    problem <- "the workers loaded 2^31 rows or more, beyond what row numbers can count"
  }
  if (is.null(problem)) return(invisible())
  release_trees(state$cl, state$id)
  stop_arg(problem, "; every worker must load rows of the same columns")
}

# The caller's side of a sharded tree: a link to its workers (shard_link.R)
# with the tree's id, in an environment that outlives copies of the tree
# object and carries its finalizer.
new_shard_state <- function(cl) {
  state <- new_link(cl)
  shard_counter$value <- shard_counter$value + 1
  state$id <- sprintf("%s-%d-%.0f-%s", Sys.info()[["nodename"]], Sys.getpid(),
                      shard_counter$value, basename(tempfile("")))
  state$made_here <- session_marker
  state$status <- "building"
  greet(state, "start building its tree")
}

# Has every worker run the package function `name` that builds its shard's
# tree, with the arguments requests(i) or requests[[i]] for worker i. A build
# that fails leaves nothing on the workers: on an error from a worker their
# trees are freed at once; on an interrupt or a timeout, when the workers may
# still be building, by the next sharded call, which waits for them; when a
# worker is lost, the others' trees are freed by that call too.
build_shards <- function(state, name, requests) {
  done <- FALSE
  on.exit(if (!done) note_free(state))
  built <- tryCatch(round_trip(state, seq_along(state$cl), name, requests, "build its tree"),
                    vorn_worker_failed = function(e) {
                      done <<- TRUE
                      release_trees(state$cl, state$id)
                      stop(e)
                    })
  done <- TRUE
  state$status <- "live"
  reg.finalizer(state, forget_shard_tree, onexit = TRUE)
  built
}

# The tree object over built shards, with the boxes of their points (rows lo
# and hi each); cuts for spatial cells, first_row for shards numbered in order.
new_shard_tree <- function(state, built, args, colnames, cuts = NULL, first_row = NULL) {
  rows <- vapply(built, `[[`, integer(1), "rows")
  boxes <- lapply(built, `[[`, "box")
  structure(list(state = state, n = sum(rows), d = ncol(boxes[[1]]), colnames = colnames,
                 args = args, rows = rows,
                 lo = do.call(rbind, lapply(boxes, function(b) b["lo", ])),
                 hi = do.call(rbind, lapply(boxes, function(b) b["hi", ])),
                 cuts = cuts, first_row = first_row,
                 build_seconds = vapply(built, `[[`, numeric(1), "build_seconds"),
                 stats = lapply(built, `[[`, "stats")),
            class = "vorn_shard_tree")
}

# What a sharded tree's state says of it; "restored" for one that readRDS
# brought back, whatever it was when saved.
shard_status <- function(state) {
  if (!identical(state$made_here, session_marker)) "restored" else state$status
}

# Refuses an object of class vorn_shard_tree whose fields are damaged, saying
# what is wrong, before any of them is used.
check_shard_tree <- function(tree) {
  fault <- shard_fault(tree)
  if (!is.null(fault)) {
    stop_arg("this object is not a valid sharded vorn tree (", fault, "); build it again with ",
             "vorn_tree(..., cl = )")
  }
}

# What is wrong with the fields of a sharded tree, or NULL.
shard_fault <- function(tree) {
  if (!is.list(tree)) return(paste("it is", with_article(typeof(tree)), "vector, not a list"))
  if (!is.environment(tree$state)) {
    return(paste0("its state is ", shown_class(tree$state),
                  ", not the environment that reaches its workers"))
  }
  if (!is.list(tree$args) || !is_text(tree$args$type) ||
      !tree$args$type %in% names(tree_types)) {
    return(paste0("its args$type is ", shown(tree$args$type), ", not a kind of tree"))
  }
  if (!is_count(tree$n)) return(paste0("its n is ", shown(tree$n), ", not a count of points"))
  if (!is_count(tree$d)) return(paste0("its d is ", shown(tree$d), ", not a dimension"))
  if (!is.numeric(tree$rows) || length(tree$rows) < 1 || sum(tree$rows) != tree$n) {
    return(paste0("its rows are ", shown(tree$rows), ", not shard sizes that add up to its n"))
  }
  box_dim <- c(length(tree$rows), tree$d)
  for (corner in c("lo", "hi")) {
    box <- tree[[corner]]
    if (!is.matrix(box) || !is.numeric(box) || !all(dim(box) == box_dim)) {
      return(paste0("its ", corner, " is not a ", box_dim[1], " x ", box_dim[2],
                    " matrix of the shards' box corners"))
    }
  }
  NULL
}

# Refuses a tree that cannot reach its workers, before anything is written to
# its connections.
check_usable <- function(tree) {
  check_shard_tree(tree)
  state <- tree$state
  status <- shard_status(state)
  if (status == "restored") {
    stop_arg("this sharded tree was restored by readRDS() (or comes from another R session): ",
             "its workers' trees stay with the cluster it was built on, which it cannot ",
             "reach from here; build the tree again with vorn_tree(..., cl = )")
  }
  if (status == "freed") stop_arg("this sharded tree was freed with vorn_free(); build it again")
  if (status == "lost") {
    stop_arg("this sharded tree cannot be used: ", state$lost,
             "; stop the cluster and build the tree again on a new one")
  }
  if (!all(cluster_live(state$cl))) {
    stop_arg("the cluster of this sharded tree was stopped; start a new cluster and ",
             "build the tree again")
  }
}

# The finalizer: notes the workers' trees for the next sharded call to free.
forget_shard_tree <- function(state) {
  if (shard_status(state) == "live") note_free(state)
  state$status <- "freed"
}

note_free <- function(state) {
  pending_frees$items <- c(pending_frees$items, list(list(cl = state$cl, id = state$id)))
}

# Releases the workers' trees of sharded trees that were garbage collected or
# whose build was interrupted. Clusters stopped since then took their trees
# with them.
free_pending <- function() {
  items <- pending_frees$items
  pending_frees$items <- list()
  for (item in items) if (all(cluster_live(item$cl))) release_trees(item$cl, item$id)
}

# Frees the tree with this id on every worker that holds one, as far as the
# workers still answer.
release_trees <- function(cl, id) {
  invisible(tryCatch(round_trip_all(new_link(cl), "shard_worker_free", list(id), "free its tree"),
                     error = function(e) NULL))
}

vorn_free <- function(tree) {
  if (!inherits(tree, "vorn_shard_tree")) {
    stop_arg("vorn_free() releases sharded trees (built with vorn_tree(..., cl = )), not ",
             class(tree)[1], " objects; a local tree is freed when it is garbage collected")
  }
  check_shard_tree(tree)
  state <- tree$state
  if (shard_status(state) == "live" && all(cluster_live(state$cl))) {
    free_pending()
    round_trip_all(state, "shard_worker_free", list(state$id), "free its tree")
  }
  state$status <- "freed"
  invisible(NULL)
}
