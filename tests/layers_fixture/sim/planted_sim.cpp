#include "wire/planted_crc.h"
#include "device/planted_session.h"
