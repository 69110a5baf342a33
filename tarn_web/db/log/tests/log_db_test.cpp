#include "tarn_web/db/log/open.hpp"
