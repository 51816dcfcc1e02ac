// Decoder of the 3DO operating system's 32-bit error codes into one line of English text.
//
// An error code: bit 31 the error flag, bits 30-25 the object type (a 6-bit character: D
// device, F folio, L link library, T task, U user), bits 24-13 the object id (two 6-bit
// characters), bits 12-11 the severity, bits 10-9 the owner, bit 8 the class (0 a standard
// error number, 1 one specific to the object) and bits 7-0 the error number.
#pragma once

#include <cstdint>

// The text of an error code, e.g. "FATAL Ow(System) FOLIO Kernel STD: insufficient memory to
// complete". The text lives in one buffer shared by every caller, valid until the next call:
// one thread at a time, and the caller copies it.
const char *osErrorText(int32_t err);

// The character of a 6-bit value: 0 none, 1-10 "0"-"9", 11-36 "a"-"z", 37-62 "A"-"Z", 63 "[".
char osErrorChar(int value);
