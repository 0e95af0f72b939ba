# The two set-up commands of the README:
#   make run   installs what is missing, builds the host and starts it
#   make test  installs what is missing, builds everything and runs every test
.PHONY: run test install uninstall deps build-release build-test clean

JOBS ?= $(shell nproc)
SERVICE_HOST ?= nuvek.zem.space
PREFIX ?= /usr/local
# clang: GCC 12 miscompiles some C++20 coroutines (captures of a lambda inside co_await destroyed twice).
COMPILERS = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

deps:
	./scripts/setup-deps

build-release: deps
	cmake -S . -B build/release -G Ninja $(COMPILERS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVEK_SERVICE_HOST=$(SERVICE_HOST) \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build build/release --target nuvek -j $(JOBS)

run: build-release
	./build/release/src/nuvek

build-test: deps
	cmake -S . -B build/test -G Ninja $(COMPILERS) -DCMAKE_BUILD_TYPE=Debug -DNUVEK_TEST_BUILD=ON -DNUVEK_WERROR=ON -DNUVEK_FUZZ=ON \
		-DNUVEK_SERVICE_HOST=$(SERVICE_HOST)
	cmake --build build/test -j $(JOBS)

test: build-test build-release
	cmake --build build/test --target format-check
	./tests/tidy_check.sh build/test $(JOBS)
	./tests/product_check.sh build/release/src/nuvek
	cd build/test && ctest --output-on-failure -j $$(../../tests/machine-load jobs) -LE e2e
	cd build/test && E2E_WAIT_FACTOR=$${E2E_WAIT_FACTOR:-$$(../../tests/machine-load wait-factor)} \
		ctest --output-on-failure -j $$(../../tests/machine-load jobs) -L e2e

# The product build into PREFIX (default /usr/local), below DESTDIR when it is given.
install: build-release
	cmake --build build/release --target nuvek_icons -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build/release

# Removes what the last `make install` installed, given the same DESTDIR.
uninstall:
	DESTDIR="$(DESTDIR)" ./scripts/uninstall build/release

clean:
	rm -rf build
