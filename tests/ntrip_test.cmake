# The NTRIP client pieces, and the download client against stand-ins and
# Debian's str2str as a real caster.
zeb_add_gtest(ntrip_test SOURCES ntrip_test.cpp LIBS ntrip output testsupport)
target_compile_definitions(ntrip_test PRIVATE ZEB_VERSION="${PROJECT_VERSION}")
