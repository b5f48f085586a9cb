#include "wire/planted_crc.h"
#include "app/operations/planted_op.h"
