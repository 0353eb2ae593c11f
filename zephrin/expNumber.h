// The numeric procedures max, min and sum.
#pragma once

#include <libguile.h>

SCM zp_scm_max(SCM list);
SCM zp_scm_min(SCM list);
SCM zp_scm_sum(SCM list);
