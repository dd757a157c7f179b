#pragma once

// Handles and the per-document handle registry in one include.
#include "core/HandleRegistry.h"
#include "core/UniqueSnowflake.h"
