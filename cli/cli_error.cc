// CliError is header-only; this unit gives the library a translation unit of
// its own before any other source is added.
#include "cli/cli_error.h"
