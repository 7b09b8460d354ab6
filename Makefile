# make run    installs what is missing, builds the program, starts the app (the window, or serve mode without a display)
# make test   installs what is missing, builds everything (tests and benchmarks too), runs every test
# make serve  builds the program and starts serve mode (front end and commands on 127.0.0.1)
# make bench  builds and runs the micro-benchmarks and the screen and front-door measurements
# make test-asan  builds with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/) and runs every C++ test
# make demo   builds the program, then starts the app on a demonstration shop against a local stand-in of the marketplace
# run, serve and demo build the program alone (with the front end it embeds); with nothing changed
# since the last build they start at once.
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap ui configure build program run serve test test-core test-ui test-e2e bench clean

all: build

bootstrap:
	@bash scripts/bootstrap

# The front end is built again only when one of its sources is newer than its last build output
# (a failed build leaves no index.html behind, so the next make tries again).
.DELETE_ON_ERROR:
UI_INDEX := ui/dist/index.html
UI_SOURCES := $(shell find ui/src -type f) ui/index.html ui/package.json ui/package-lock.json ui/tsconfig.json \
  ui/vite.config.ts ui/scripts/check_bundle.mjs

ui: $(UI_INDEX)

$(UI_INDEX): $(UI_SOURCES) | bootstrap
	@cd ui && npm run --silent build

configure: bootstrap
	@[ -f $(BUILD)/build.ninja ] || cmake --preset default

build: ui configure
	@cmake --build $(BUILD) -j $(JOBS)

program: ui configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanta

# Without a display the program says so itself and starts serve mode, printing the address.
run: program
	@./$(BUILD)/orvanta

serve: program
	./$(BUILD)/orvanta serve

# The demonstration: a stand-in of the marketplace on 127.0.0.1 and the app pointed at it, on a shop
# kept in DEMO_DIR between runs (filled at its first start); demo-reset starts it afresh.
DEMO_DIR ?= $(BUILD)/demo
.PHONY: demo demo-reset
demo: program
	@node scripts/demo.mjs --data-dir $(DEMO_DIR)

demo-reset: program
	@node scripts/demo.mjs --data-dir $(DEMO_DIR) --reset

test: build
	@bash scripts/run-tests

# The micro-benchmarks, then the screens measured in the real page and the `call` front door as
# whole processes; each prints its figures.
# The shop benchmarks and the screens run on a generated shop at scale 1, then again at scale 3
# (300,000 products, 60,000 clients, 150,000 documents); then their growth from scale 0.1 to 3.
bench: build
	./$(BUILD)/orvanta_bench
	ORVANTA_SHOP_SCALE=3 ./$(BUILD)/orvanta_bench --benchmark_filter='^BM_Shop_|^BM_SaleWait'
	node tests/bench/shop_growth.mjs
	node tests/bench/parties_screens.mjs
	node tests/bench/dashboard_screen.mjs
	node tests/bench/pos_search_screen.mjs
	SHOP_SCALE=1 node tests/bench/shop_screens.mjs
	SHOP_SCALE=3 node tests/bench/shop_screens.mjs
	node tests/bench/serve_memory.mjs
	node tests/bench/serve_unread_answers.mjs
	node tests/bench/serve_one_caller_flood.mjs
	bash tests/bench/window_main_loop.sh
	bash tests/bench/front_doors.sh
	bash tests/bench/call_growth.sh

clean:
	rm -rf $(BUILD)

# make shop   writes a generated shop into DATA_DIR (a new folder; SCALE=0.01 for a small one), to be
#             opened with `./build/orvanta serve --data-dir DATA_DIR`
DATA_DIR ?= $(BUILD)/shop-data
SCALE ?= 1
.PHONY: shop
shop: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvanta_shop_program
	./$(BUILD)/orvanta_shop --data-dir $(DATA_DIR) --scale $(SCALE)

# ---- fuzz: the AFL++ target over the command table under ASan and UBSan (not part of make test).
# make fuzz [FUZZ_TIME=seconds] [FUZZ_INSTANCES=1|2]: builds build-fuzz and runs afl-fuzz on
# tests/fuzz/corpus; findings in build-fuzz/findings, the log in build-fuzz/fuzz-*.log.
FUZZ_BUILD := build-fuzz
FUZZ_TIME ?= 600
FUZZ_INSTANCES ?= 1
FUZZ_JOBS ?= 4

.PHONY: fuzz fuzz-build

fuzz-build:
	@bash scripts/bootstrap --fuzz
	@mkdir -p $(FUZZ_BUILD)/afl
	@for f in /usr/lib/afl/*; do ln -sf "$$f" $(FUZZ_BUILD)/afl/; done
	@rm -f $(FUZZ_BUILD)/afl/afl-gcc-pass.so
	@gcc -shared -fPIC -O2 -Wall -Wextra -Werror tests/fuzz/gcc_plugin_loader.c -o $(FUZZ_BUILD)/afl/afl-gcc-pass.so -ldl
	@[ -f $(FUZZ_BUILD)/build.ninja ] || cmake --preset fuzz
	@cmake --build $(FUZZ_BUILD) -j $(FUZZ_JOBS) --target orvanta_fuzz

fuzz: fuzz-build
	@FUZZ_TIME=$(FUZZ_TIME) FUZZ_INSTANCES=$(FUZZ_INSTANCES) bash scripts/run-fuzz $(FUZZ_BUILD)

# ---- sanitizers: the whole C++ suite under ASan + UBSan, in build-asan/ (preset `asan`, g++: Debian's
# clang cannot compile libstdc++'s std::expected). The test preset sets the options that turn any
# report, leaks included, into a failed test, and gives each test an hour: the crash-safety run,
# which restarts the sanitized program a hundred times, takes about ten minutes there.
# The preset builds at -O1 (an optimised sanitized build takes twice as long to compile) and turns
# off -Wmaybe-uninitialized: g++ 12 reports false ones in std::expected's destructor once UBSan
# instruments it.
.PHONY: test-asan
test-asan: ui
	@[ -f build-asan/build.ninja ] || cmake --preset asan
	@cmake --build build-asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)
