# make run    installs what is missing, builds, starts the app (the window, or serve mode without a display)
# make test   installs what is missing, builds, runs every test
# make serve  builds and starts serve mode (front end and commands on 127.0.0.1)
# make bench  builds and runs the micro-benchmarks
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap ui configure build run serve test test-core test-ui test-e2e bench clean

all: build

bootstrap:
	@bash scripts/bootstrap

ui: bootstrap
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

configure: bootstrap
	@[ -f $(BUILD)/build.ninja ] || cmake --preset default

build: ui configure
	@cmake --build $(BUILD) -j $(JOBS)

# Without a display the program says so itself and starts serve mode, printing the address.
run: build
	@./$(BUILD)/orvanta

serve: build
	./$(BUILD)/orvanta serve

test: build
	@bash scripts/run-tests

bench: build
	./$(BUILD)/orvanta_bench

clean:
	rm -rf $(BUILD)

# make shop   writes a generated shop into DATA_DIR (a new folder; SCALE=0.01 for a small one), to be
#             opened with `./build/orvanta serve --data-dir DATA_DIR`
DATA_DIR ?= $(BUILD)/shop-data
SCALE ?= 1
.PHONY: shop
shop: build
	./$(BUILD)/orvanta_shop --data-dir $(DATA_DIR) --scale $(SCALE)
