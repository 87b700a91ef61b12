#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when any tracked C++ file differs from the root .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
