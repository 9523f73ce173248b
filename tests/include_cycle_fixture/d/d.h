// Fixture of the include-cycle check: d and e include each other.
#include "e/e.h"
