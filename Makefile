# The two commands of the README: `make demo` and `make test`. Both install what a fresh
# Debian 12 machine lacks, then build with CMake.

BUILD    ?= build
ASAN     ?= build-asan
FUZZ     ?= build-fuzz
FUZZ_SECONDS ?= 60
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

# Debian packages the build and the tests need.
PACKAGES = cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libfreetype-dev libpng-dev xfonts-shinonome ghostscript \
           cups cups-client cups-filters libcups2-dev

.PHONY: all deps build test test-asan fuzz demo clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null \
	    | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "installing:" $$missing; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -qq && apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$$(nproc)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKANJILP_SANITIZE=ON
	cmake --build $(ASAN) -j$$(nproc)
	cd $(ASAN) && ctest --output-on-failure -j$$(nproc)

# The echo is Shift_JIS, as read; it is shown converted to UTF-8 for today's terminals.
# Each libFuzzer target for FUZZ_SECONDS, from the seeds in fuzz/corpus; new inputs go to the
# build tree, and any finding fails the run.
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKANJILP_FUZZ=ON -DKANJILP_TESTS=OFF
	cmake --build $(FUZZ) -j$$(nproc) --target fuzz_printloop fuzz_prnstream
	for t in printloop prnstream; do \
	    mkdir -p $(FUZZ)/corpus/$$t && \
	    $(FUZZ)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=1024 \
	        -print_final_stats=1 $(FUZZ)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

demo: build
	mkdir -p $(BUILD)/demo
	KANJILP_PRINTER=$(BUILD)/demo/sample.prn $(BUILD)/kanjilp < examples/sample.txt > $(BUILD)/demo/sample.echo
	iconv -f SHIFT_JIS -t UTF-8 $(BUILD)/demo/sample.echo
	@echo "printer stream: $(BUILD)/demo/sample.prn ($$(wc -c < $(BUILD)/demo/sample.prn) bytes)"
	$(BUILD)/prn2png $(BUILD)/demo/sample.prn $(BUILD)/demo/sample
	@echo "page image:     $(BUILD)/demo/sample-1.png"

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
