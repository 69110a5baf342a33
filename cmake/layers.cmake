# The layers of the code, bottom first, written once: the build links each layer's library to the layers it
# is built on (tarn_library), and scripts/check-layers fails on an #include that reaches any other layer.
#
#   tarn_layer(<library> DIRS <folders> [BELOW <layers>] [TESTING])     (one line each: the script reads lines)
#
# A file belongs to the layer of the longest folder that holds it. It may include its own layer and every
# layer below it: the layers it names, and what those are built on in turn. Test code (a file in a `tests/`,
# `testing/` or `fuzz/` folder, or in bench/) may include test code too, of its own layer and below, and a
# TESTING layer (test support of its own) built on nothing above the including file's layer; other code never
# includes test code.
tarn_layer(tarn_util DIRS util)
tarn_layer(quill DIRS quill BELOW tarn_util)
# The error type, the SQLite layer and the worker template, the JSON record layer.
tarn_layer(tarn_lib_base DIRS tarn_lib tarn_lib/db tarn_lib/db/json BELOW tarn_util)
# The catalogue's records and the rules that need no database: the conversion of crawled items, titles.
tarn_layer(tarn_lib_catalogue DIRS tarn_lib/catalogue BELOW tarn_lib_base)
# The resource and video databases and the keyword search.
tarn_layer(tarn_lib_db DIRS tarn_lib/db/rsrc tarn_lib/db/vod tarn_lib/db/search BELOW tarn_lib_catalogue)
# The crawler.
tarn_layer(tarn_lib_crawl DIRS tarn_lib/func BELOW tarn_lib_db)
# The web code's error types, then the log and web databases.
tarn_layer(tarn_web_func DIRS tarn_web/func BELOW tarn_lib_base quill)
tarn_layer(tarn_web_db DIRS tarn_web/db BELOW tarn_web_func tarn_lib_db)
# The HTTP server: plain HTTP, nothing of accounts or pages.
tarn_layer(tarn_web_http DIRS tarn_web/web/http BELOW tarn_lib_base)
# The harness with which tests drive the real program over HTTP.
tarn_layer(tarn_web_testing DIRS tarn_web/testing BELOW tarn_web_http TESTING)
# The web front: router, sessions, rendering, pages, admin area, crawler scheduler.
tarn_layer(tarn_web_web DIRS tarn_web/web BELOW tarn_web_http tarn_web_db tarn_lib_crawl)
# The program.
tarn_layer(tarn_web_core DIRS tarn_web/main BELOW tarn_web_web)
tarn_layer(tarn_bench DIRS bench BELOW tarn_web_core tarn_web_testing)
