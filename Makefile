# The two commands of the README: `make demo` and `make test`. Both install what a fresh
# Debian 12 machine lacks, then build with CMake. `make install` installs under PREFIX, and
# `make deb` builds the Debian packages.

BUILD    ?= build
ASAN     ?= build-asan
FUZZ     ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS   = printloop prnstream charset layout band raster
DEB      ?= $(BUILD)/deb
PREFIX   ?= /usr/local
WERROR   ?= OFF
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

# Debian packages the build and the tests need. Those of the character generator's fonts and
# data come from their table, which CMake reads (tools/fonts.cmake), once cmake is there.
PACKAGES = cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libfreetype-dev libpng-dev ghostscript groff-base man-db \
           cups cups-client cups-filters libcups2-dev libcupsimage2-dev libuchardet-dev libicu-dev bzip2 \
           libpappl-dev libavahi-client-dev libpam0g-dev cups-ipp-utils strace curl iproute2

# What `make deb` needs besides: the package tools. The build dependencies of the packages
# themselves are those debian/control names.
DEB_PACKAGES = debhelper devscripts dpkg-dev lintian git

.PHONY: all deps deb-deps build test test-asan fuzz-build fuzz fuzz-long format-check demo install deb clean

all: build


deps:
	@tools/deps cmake
	@fonts=$$(cmake -DPRINT=packages -P tools/fonts.cmake) && tools/deps $(PACKAGES) $$fonts

deb-deps: deps
	@tools/deps $(DEB_PACKAGES)
	@dpkg-checkbuilddeps >/dev/null 2>&1 || { \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -qq && apt-get build-dep -y -qq ./; }

build: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	    -DKANJILP_WERROR=$(WERROR)
	cmake --build $(BUILD) -j$$(nproc)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKANJILP_SANITIZE=ON \
	    -DKANJILP_WERROR=$(WERROR)
	cmake --build $(ASAN) -j$$(nproc)
	cd $(ASAN) && ctest --output-on-failure -j$$(nproc)

# Each libFuzzer target for FUZZ_SECONDS, from the seeds in fuzz/corpus; new inputs go to the
# build tree, and any finding fails the run. The print loop's and the layout's inputs stay near
# 600 bytes: longer ones only slow them down (a line is 255 bytes at most; a page of 120 lines or
# 300 columns fits, and a page's header costs some forty glyphs, so a long text of line feeds
# costs its length times that). (The raster target bounds libcups' line buffers itself.)
fuzz-build: deps
	CXX=clang++ cmake -S . -B $(FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKANJILP_FUZZ=ON -DKANJILP_TESTS=OFF -DKANJILP_WERROR=$(WERROR)
	cmake --build $(FUZZ) -j$$(nproc) --target $(addprefix fuzz_,$(FUZZERS))

fuzz: fuzz-build
	for t in $(FUZZERS); do \
	    opts=; case $$t in printloop|layout) opts=-max_len=600;; esac; \
	    mkdir -p $(FUZZ)/corpus/$$t && \
	    $(FUZZ)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=1024 \
	        -print_final_stats=1 $$opts $(FUZZ)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# The long run (fuzz/run-long): each target for FUZZ_LONG_SECONDS or FUZZ_LONG_RUNS executions,
# in FUZZ_JOBS processes side by side; any finding fails it.
fuzz-long: fuzz-build
	fuzz/run-long $(FUZZ) $(FUZZERS)

# The tree as clang-format would write it.
format-check:
	@tools/deps clang-format git
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# The echo is Shift_JIS as read, with NEC's row 13 and selected IBM kanji; it is shown converted
# from CP932 to UTF-8 for today's terminals.
demo: build
	mkdir -p $(BUILD)/demo
	KANJILP_PRINTER=$(BUILD)/demo/sample.prn $(BUILD)/bin/kanjilp < examples/sample.txt > $(BUILD)/demo/sample.echo
	iconv -f CP932 -t UTF-8 $(BUILD)/demo/sample.echo
	@echo "printer stream: $(BUILD)/demo/sample.prn ($$(wc -c < $(BUILD)/demo/sample.prn) bytes)"
	$(BUILD)/bin/prn2png $(BUILD)/demo/sample.prn $(BUILD)/demo/sample
	@echo "page image:     $(BUILD)/demo/sample-1.png"

# The programs, the CUPS filter, the PPD and the manual pages, under PREFIX (and DESTDIR, if
# given). PREFIX=/usr puts them where Debian's packages do.
install: build
	cmake --install $(BUILD)

# Both binary packages and the source package, built in a copy of the tree under $(DEB) so that
# dpkg-buildpackage writes nothing next to the source tree; lintian must find nothing to report.
deb: deb-deps
	rm -rf $(DEB) && mkdir -p $(DEB)/kanjilp
	git ls-files -z --cached --others --exclude-standard \
	    | tar -c --null --ignore-failed-read -T - -f - | tar -x -C $(DEB)/kanjilp
	cd $(DEB)/kanjilp && dpkg-buildpackage -us -uc -j$$(nproc)
	lintian --fail-on error,warning $(DEB)/*.changes
	@ls -1 $(DEB)/*.deb

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
