# Uploads against the replay tool's caster stand-in, plain and behind a real
# TLS server (socat), with certificates made by openssl in the test.
if(TARGET replaycore)
  zeb_add_gtest(upload_test SOURCES upload_test.cpp uploadsupport.h LIBS output replaycore testsupport)
endif()
