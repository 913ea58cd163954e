#!/bin/sh
# SPDX-License-Identifier: MIT
# Doxygen's input filter for the Markdown pages: a link into the source tree (a design note at
# the top of a source file) becomes its plain name, since the API reference, installed on its
# own, carries no source tree to link to.
exec sed -E 's#\[(`[^]`]*`)\]\((\.\./)+(src|include|tests|bench|fuzz|examples|scripts|cmake|debian)/[^)]*\)#\1#g' "$1"
