# The framework-independent media instance over a scripted back end.
npm_add_test(media_instance_base_test
  SOURCES media_instance_base_test.cc
  LIBS npmedia_core
  LABELS media threaded)
