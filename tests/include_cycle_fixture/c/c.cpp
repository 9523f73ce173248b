// Fixture of the include-cycle check: a -> b -> c -> a.
#include "c/c.h"
#include "a/a.h"
