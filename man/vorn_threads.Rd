\name{vorn_threads}
\alias{vorn_threads}
\title{The Default Number of Threads of a Query}
\description{
  The number of threads that \code{\link{vorn_knn}}, \code{\link{vorn_radius}},
  \code{\link{vorn_within}}, \code{\link{vorn_pairs}}, \code{\link{vorn_count}}
  and \code{\link{knn_l1}} use when \code{threads} is not given: the option
  \code{vorn.threads} if set, else the environment variable
  \code{VORN_NUM_THREADS} if set, else half the logical cores, at least 1.
}
\details{
  On a sharded tree (\code{\link{vorn_shard_tree}}), and in \code{knn_l1}
  with \code{cl}, the number is worked out on the caller and every worker
  runs that many threads: where several workers share a host, give
  \code{threads} (for instance the host's cores divided by its workers) so
  that they do not crowd its cores.
}
\usage{
vorn_threads()
}
\value{An integer of at least 1. A value that is not a whole number of at
  least 1 is an error that names where it came from.}
\examples{
vorn_threads()
old <- options(vorn.threads = 2)
vorn_threads()
options(old)
}
