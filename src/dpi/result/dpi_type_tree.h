// Object type trees that follow descriptor records and go out with object
// parameters: the object layer's nodes and tree routines.
#pragma once

#include "dpi/conv/dpi_obj_type.h"
