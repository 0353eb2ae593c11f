// Declarations of every procedure in the registry table (zpProcs.def): one
// include per module that implements procedures.
#pragma once

#include <libguile.h>

#include "expExtract.h"
#include "expFormat.h"
#include "expGperf.h"
#include "expMake.h"
#include "expNumber.h"
#include "expOutput.h"
#include "expPrint.h"
#include "expState.h"
#include "expString.h"
#include "funcCase.h"
#include "funcEval.h"
#include "funcFor.h"
#include "funcIf.h"
#include "zpShell.h"
