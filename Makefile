# The everyday commands. Each installs what is missing first (scripts/install-deps).
.PHONY: all deps build run test asan-test fuzz bench install uninstall clean

FUZZ_SECONDS ?= 60

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	./build/default/tallyspot

test: build
	ctest --preset default

asan-test: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

bench: build
	scripts/run-benchmarks build/default

clean:
	rm -rf build
