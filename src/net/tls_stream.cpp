#include "net/tls_stream.h"
