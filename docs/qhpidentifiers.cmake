# SPDX-License-Identifier: MIT
# Rewrites the help keywords of Doxygen's .qhp file into the form Qt Creator and Qt Assistant
# look up: Doxygen gives each member an identifier with its anchor appended
# ("TarnIDManager::addEdoKey_a783de...") and a name with its signature; F1 asks for
# "TarnIDManager::addEdoKey" (a free function by its bare name, a class by its name) and the
# index is searched by the bare name.
#   cmake -DQHP=html/index.qhp -P qhpidentifiers.cmake
file(READ ${QHP} text)
# An identifier ends in "_" and Doxygen's anchor ("a" and 32 hex digits), or in "_" alone.
string(REGEX REPLACE "( id=\"[^\"]*)_a[0-9a-f]+\"" "\\1\"" text "${text}")
string(REGEX REPLACE "( id=\"[^\"]*)_\"" "\\1\"" text "${text}")
# Free functions are the header's ("TarnDataService.h::setProject"): Qt's help names them bare.
string(REGEX REPLACE " id=\"[^\":]*\\.h::" " id=\"" text "${text}")
# The keyword's name without its parameters.
string(REGEX REPLACE "(<keyword name=\"[^\"(]*)\\([^\"]*\"" "\\1\"" text "${text}")
file(WRITE ${QHP} "${text}")
