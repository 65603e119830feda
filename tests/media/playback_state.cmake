# Browser-readable playback state and the byte-to-time map of buffered ranges.
npm_add_test(media_playback_state_test
  SOURCES playback_state_test.cc
  LIBS npmedia_core
  LABELS media threaded)
