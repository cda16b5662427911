# The two set-up commands: `make run` and `make test`. Everything else is a helper.
BUILD ?= build
# one compile per usable CPU, fewer when memory is short (scripts/budget.sh)
JOBS ?= $(shell bash scripts/budget.sh build)
CMAKE_FLAGS ?=
ifdef CI
# CI builds once to run the tests: warnings fail it, and it skips optimisation (CMakeLists.txt, "Check")
CMAKE_FLAGS += -DCRV_WERROR=ON -DCMAKE_BUILD_TYPE=Check
endif

.PHONY: run test deps build clean

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/test.sh $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
