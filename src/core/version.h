#ifndef VORN_CORE_VERSION_H
#define VORN_CORE_VERSION_H

// The version written into dump headers and printouts.
#define QEL_VERSION "1.1.2"

#endif
