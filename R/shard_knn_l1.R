# knn_l1 over a cluster: the queries, not the data, are split across the
# workers; each worker gets the data and one contiguous block of the queries
# and answers it with knn_l1. x and q are point matrices, `args` knn_l1's other
# arguments, all checked.
knn_l1_on_cluster <- function(cl, x, q, args) {
  check_cluster(cl)
  blocks <- Filter(length, parallel::splitIndices(nrow(q), length(cl)))
  if (length(blocks) == 0) return(do.call(knn_l1, c(list(x, q), args)))
  link <- new_link(cl[seq_along(blocks)])
  answers <- round_trip(link, seq_along(blocks), "knn_l1",
                        lapply(blocks, function(b) {
                          c(list(data = x, query = q[b, , drop = FALSE]), args)
                        }),
                        "answer its block of queries")
  stats::setNames(lapply(names(answers[[1]]), function(part) {
    pieces <- lapply(answers, `[[`, part)
    if (is.matrix(pieces[[1]])) do.call(rbind, pieces) else do.call(c, pieces)
  }), names(answers[[1]]))
}
