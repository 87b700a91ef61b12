// SPDX-License-Identifier: Apache-2.0
// The program's version, a string literal so that texts can be built around
// it. CMake defines it; a build without CMake's definition says "0".
#pragma once

#ifndef HTTPGET_VERSION
#define HTTPGET_VERSION "0"
#endif
