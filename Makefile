# Thin wrapper over CMake: `make run` builds and starts ratecalc, `make test` runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize fuzz exhaustive lint cross-test windows-build windows-test \
	windows-console-test web-build web-test exported-tree-test screen-reader-test web-screenshots deb-build package \
	package-test reproducible-test signed-release-test roots sysroots sign-check package-build verify-release fresh-ci bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target ratecalc
	$(BUILD)/ratecalc

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer, in its own tree.
sanitize:
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRATECALC_SANITIZE=ON \
		-DRATECALC_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

# The dialogue fuzzer (clang, ASan, UBSan) for FUZZ_SECONDS, seeded from fuzz/corpus; new
# inputs it finds go to $(BUILD)-fuzz/corpus, so the checked-in seeds stay as they are.
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRATECALC_FUZZ=ON -DRATECALC_TESTS=OFF \
		-DRATECALC_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target dialogue_fuzzer
	mkdir -p $(BUILD)-fuzz/corpus
	$(BUILD)-fuzz/dialogue_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=16384 \
		-print_final_stats=1 $(BUILD)-fuzz/corpus fuzz/corpus

MINGW_CXX ?= x86_64-w64-mingw32-g++-posix

# clang-tidy (.clang-tidy) and cppcheck over the program's sources; any finding fails.
lint:
	cmake -S . -B $(BUILD)-lint -DRATECALC_NO_IPO=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
		-DRATECALC_TESTS=OFF -DRATECALC_BENCH=OFF
	clang-tidy -p $(BUILD)-lint --quiet \
		$(filter-out src/platform_windows.cpp src/platform_wasi.cpp,$(wildcard src/*.cpp))
	@# The Windows file against MinGW-w64's own headers, where that compiler is installed.
	if command -v $(MINGW_CXX) >/dev/null; then \
		clang-tidy --quiet src/platform_windows.cpp -- --target=x86_64-w64-mingw32 -std=c++20 \
			-Isrc -nostdinc -nostdinc++ $$(echo | $(MINGW_CXX) -std=c++20 -xc++ -E -v - 2>&1 | \
			sed -n '/<...> search starts/,/End of search/s/^ /-isystem /p'); \
	fi
	@# The WebAssembly file against wasi-libc's and libc++'s headers, with clang-tidy 22: the
	@# libc++ for wasm32 needs a clang as new as itself.
	if command -v clang-tidy-22 >/dev/null; then \
		clang-tidy-22 --quiet src/platform_wasi.cpp -- --target=wasm32-wasip1 -std=c++20 -Isrc \
			-nostdlibinc -isystem /usr/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi; \
	fi
	cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr \
		--error-exitcode=1 --quiet -I src src

# The whole suite on builds whose long double is not x87's, each on the oldest processor it
# claims: AArch64 (113 bits, static) on a Cortex-A53 (the Raspberry Pi 3 and Zero 2 W), 32-bit
# ARM (32-bit size_t and long, long double is double) on an ARM1176 (ARMv6: the Pi 1 and Zero),
# and x86-64 with a 53-bit long double; then the x86-64 release binary's sessions on a baseline
# x86-64 processor (qemu64: no SSE4, no AVX).
GTEST_SOURCE ?= /usr/src/googletest
QEMU_X86_64 = qemu-x86_64-static -cpu qemu64
cross-test:
	cmake -S . -B $(BUILD)-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
		-DCMAKE_BUILD_TYPE=Release -DRATECALC_BENCH=OFF -DRATECALC_GTEST_SOURCE=$(GTEST_SOURCE) \
		$(CMAKE_FLAGS)
	cmake --build $(BUILD)-aarch64 -j $(JOBS)
	cd $(BUILD)-aarch64 && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-armv6 -DCMAKE_TOOLCHAIN_FILE=cmake/armv6-linux-gnueabi.cmake \
		-DCMAKE_BUILD_TYPE=Release -DRATECALC_BENCH=OFF -DRATECALC_GTEST_SOURCE=$(GTEST_SOURCE) \
		$(CMAKE_FLAGS)
	cmake --build $(BUILD)-armv6 -j $(JOBS)
	cd $(BUILD)-armv6 && ctest --output-on-failure -j $(JOBS)
	python3 tests/check_cpu_floor.py $(BUILD)-armv6/ratecalc
	cmake -S . -B $(BUILD)-ld64 -DCMAKE_CXX_FLAGS=-mlong-double-64 -DCMAKE_BUILD_TYPE=Release \
		-DRATECALC_BENCH=OFF -DRATECALC_GTEST_SOURCE=$(GTEST_SOURCE) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-ld64 -j $(JOBS)
	cd $(BUILD)-ld64 && ctest --output-on-failure -j $(JOBS)
	@# The release's configuration in a tree of its own: a release made beside this relinks
	@# $(BUILD)/ratecalc.
	cmake -S . -B $(BUILD)-qemu64 -DCMAKE_BUILD_TYPE=Release -DRATECALC_TESTS=OFF \
		-DRATECALC_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-qemu64 -j $(JOBS) --target ratecalc
	python3 tests/play_transcripts.py tests/transcripts $(QEMU_X86_64) $(BUILD)-qemu64/ratecalc
	python3 tests/check_sessions.py --sessions 100 --cut-sessions 2 --seed 1 -- \
		$(QEMU_X86_64) $(BUILD)-qemu64/ratecalc

# The native Windows program, cross-compiled with MinGW-w64: $(BUILD)-windows/ratecalc.exe.
windows-build:
	cmake -S . -B $(BUILD)-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
		-DCMAKE_BUILD_TYPE=Release -DRATECALC_BENCH=OFF -DRATECALC_GTEST_SOURCE=$(GTEST_SOURCE) \
		$(CMAKE_FLAGS)
	cmake --build $(BUILD)-windows -j $(JOBS) $(WINDOWS_TARGET)

# The whole suite on that build under Wine, in a prefix of its own, with one wineserver kept
# up for the run (each start then costs a fifth of a second, not one and a half). The first
# start after the server comes up can print nothing, so one throwaway run settles it.
WINEPREFIX ?= $(abspath $(BUILD))-wine
export WINEPREFIX
export WINEDEBUG = -all
# $(call with_wine,COMMAND): COMMAND with the server up, its status kept once the server stops.
# Wine runs without address-space randomisation: see cmake/x86_64-w64-mingw32.cmake.
WINE = setarch x86_64 -R wine
export WINE
with_wine = mkdir -p $(WINEPREFIX) && (wineserver -p || true) && \
	($(WINE) $(BUILD)-windows/ratecalc.exe </dev/null >/dev/null 2>&1 || true) && \
	{ $(1); status=$$?; wineserver -k; exit $$status; }
windows-test: windows-build
	$(call with_wine,cd $(BUILD)-windows && ctest --output-on-failure -j $(JOBS))

# ratecalc in the browser: the program and its unit suites for wasm32-wasi (clang 22), and
# $(BUILD)-web/ratecalc.html with the program inside.
web-build:
	cmake -S . -B $(BUILD)-web -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
		-DCMAKE_BUILD_TYPE=Release -DRATECALC_BENCH=OFF -DRATECALC_STATIC=OFF \
		-DRATECALC_GTEST_SOURCE=$(GTEST_SOURCE) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-web -j $(JOBS) $(WEB_TARGET)

# The browser test's packages (playwright-core, axe-core), exactly as locked; no browser download.
node_modules/.package-lock.json: package-lock.json
	npm ci --ignore-scripts --no-audit --no-fund

# The unit suites under Node's WASI, every fixture and the session checker through the page's
# runtime under Node, and the page itself in headless Chromium.
web-test: web-build node_modules/.package-lock.json
	cd $(BUILD)-web && ctest --output-on-failure -j $(JOBS)

# test and web-test again in the release's source archive, unpacked where there is no git, as
# a distribution or a forge's "Download ZIP" gives the source; there `make package` must stop
# at once and ask for SOURCE_DATE_EPOCH.
exported-tree-test:
	bash tests/exported_tree_test.sh CMAKE_FLAGS="$(CMAKE_FLAGS)"

# The page and the console program as a blind student meets them: Orca, with Chromium and
# Firefox ESR, and with ratecalc started in GNOME Terminal, each on a desktop of its own (Xvfb,
# speech into a null sink), typed into key by key; two sessions at a time, as they mostly wait
# for speech. Only the page and the program are built.
screen-reader-test: $(BUILD)/CMakeCache.txt
	$(MAKE) web-build WEB_TARGET="--target ratecalc_page"
	cmake --build $(BUILD) -j $(JOBS) --target ratecalc
	python3 tests/screen_reader/orca_test.py $(BUILD)-web --program $(BUILD)/ratecalc --jobs 2

# The README's pictures of the page, at desktop and phone width.
web-screenshots: web-build node_modules/.package-lock.json
	node tests/web/browser_test.js $(BUILD)-web/ratecalc.html doc

# ratecalc.exe in real console windows (Wine on its own Xvfb), typed into key by key; what it
# wrote and what the window shows are both checked. The picture of the finished session is
# kept in $(BUILD)-windows; doc/windows-console.png is a copy of one.
windows-console-test: windows-build
	python3 tests/windows_console_test.py $(BUILD)-windows \
		--screenshot $(BUILD)-windows/console-session.png

# The Debian packages' builds, one for each architecture: linked dynamically, as Debian asks,
# with that architecture's hardening flags; arm64 with Debian's cross compiler. armhf's is
# linked statically by the ARMv6 toolchain, so that one binary runs on every 32-bit Raspberry
# Pi as well as on Debian armhf: Debian's armhf C library and start-up code are ARMv7 only.
DEB_ARCHES = amd64 arm64 armhf
deb_toolchain_arm64 = -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
deb_toolchain_armhf = -DCMAKE_TOOLCHAIN_FILE=cmake/armv6-linux-gnueabi.cmake
deb_static_amd64 = OFF
deb_static_arm64 = OFF
deb_static_armhf = ON
DEB_FLAGS = DEB_HOST_ARCH=$* DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
# Stripped as dh_strip strips, which `cmake --install --strip` does not quite do.
deb_strip_amd64 = strip
deb_strip_arm64 = aarch64-linux-gnu-strip
deb_strip_armhf = arm-linux-gnueabi-strip
# amd64's and arm64's are linked against Debian 11's C library (packaging/sysroot.py), so
# that they install on Debian 11, Ubuntu 20.04 and Raspberry Pi OS bullseye, and every release
# since; their C++ library and GCC's runtime are linked in statically.
# armhf's static program takes its C library, C++ library and GCC's runtime from Debian 12's
# armel port (Debian's own builds, which take its point releases), not the cross compiler's.
deb_sysroot_amd64 = $(abspath $(BUILD)-sysroot-amd64)
deb_sysroot_arm64 = $(abspath $(BUILD)-sysroot-arm64)
deb_sysroot_armhf = $(abspath $(BUILD)-sysroot-armel)
deb-build: deb-build-amd64
deb-build-amd64: $(BUILD)-sysroot-amd64/var/lib/dpkg/status
deb-build-arm64: $(BUILD)-sysroot-arm64/var/lib/dpkg/status
deb-build-armhf: $(BUILD)-sysroot-armel/var/lib/dpkg/status
# Debian's mirror, then its archive, where a release goes once its support ends.
DEBIAN_MIRRORS = http://deb.debian.org/debian http://archive.debian.org/debian
# Under a lock, as CI makes them in the background while a test may ask for them too.
$(BUILD)-sysroot-%/var/lib/dpkg/status: packaging/sysroot.py
	flock $(BUILD)-sysroot-$*.lock sh -c '[ $@ -nt packaging/sysroot.py ] || \
		python3 packaging/sysroot.py $* $(BUILD)-sysroot-$* $(DEBIAN_MIRRORS)'
sysroots: $(foreach arch,amd64 arm64 armel,$(BUILD)-sysroot-$(arch)/var/lib/dpkg/status)
deb-build-%:
	cmake -S . -B $(BUILD)-deb-$* $(deb_toolchain_$*) -DCMAKE_BUILD_TYPE=Release \
		-DRATECALC_SYSROOT=$(deb_sysroot_$*) \
		-DRATECALC_STATIC=$(deb_static_$*) -DRATECALC_DEB=ON -DRATECALC_TESTS=OFF -DRATECALC_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_FLAGS)
	@# Linked afresh, from the libraries installed now: the release names their versions.
	rm -f $(BUILD)-deb-$*/ratecalc
	$(NOTICES) --forget-stale $(call depfiles,$(BUILD)-deb-$*)
	cmake --build $(BUILD)-deb-$* -j $(JOBS)

# Every release file is stamped with the commit's time, unless SOURCE_DATE_EPOCH is set: the
# time of this tree's own commit, never that of a repository it was unpacked inside. A tree
# without git (an exported archive) has no such time; only `make package` needs one, and the
# compilers refuse an empty value, so it is exported only when it has one.
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell [ "$$(git rev-parse --show-toplevel 2>/dev/null)" = "$(CURDIR)" ] && \
	git log -1 --format=%ct)
endif
ifeq ($(strip $(SOURCE_DATE_EPOCH)),)
unexport SOURCE_DATE_EPOCH
ifneq ($(filter package package-test reproducible-test signed-release-test,$(MAKECMDGOALS)),)
$(error set SOURCE_DATE_EPOCH: outside a git checkout, no commit time stamps the release)
endif
else
export SOURCE_DATE_EPOCH
endif

# Into $(BUILD)-packages, each staged with `cmake --install` and written by release.py:
# ratecalc_<version>_<arch>.deb for amd64, arm64 and armhf,
# ratecalc-<version>-linux-x86_64.tar.gz (the static build), ratecalc-<version>-win64.zip and
# ratecalc-<version>-x64.msi, the page ratecalc-<version>.html and the hosted site
# ratecalc-<version>-web.zip, the source ratecalc-<version>-src.tar.gz, the bill of materials
# ratecalc-<version>.cdx.json, and SHA256SUMS over them all. Only what is released is built.
# The static builds carry the notices of the third-party code linked into them (notices.py).
# With the publisher's keys in the environment (packaging/sign.py), ratecalc.exe and the
# installer are signed (Authenticode), SHA256SUMS gets SHA256SUMS.asc, and apt/ is a signed
# apt repository of the .debs.
VERSION := $(shell grep -om1 'ratecalc VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)
STAGE = $(BUILD)-stage
RELEASE = python3 packaging/release.py
NOTICES = python3 packaging/notices.py
SIGN = python3 packaging/sign.py
PACKAGES = $(BUILD)-packages
# The release is written here and renamed PACKAGES once whole: a release that fails leaves none.
PACKING = $(PACKAGES).partial
# $(call release_deb,ARCH): ratecalc_<version>_ARCH.deb from that architecture's build.
define release_deb
DESTDIR=$(abspath $(STAGE))/deb-$(1) cmake --install $(BUILD)-deb-$(1) --prefix /usr >/dev/null
$(deb_strip_$(1)) --strip-unneeded --remove-section=.comment --remove-section=.note \
	$(STAGE)/deb-$(1)/usr/bin/ratecalc
$(call deb_notices,$(1))
$(RELEASE) deb $(PACKING)/ratecalc_$(VERSION)_$(1).deb $(STAGE)/deb-$(1) $(1) \
	$(BUILD)-deb-$(1)/control

endef
# $(call deb_notices,ARCH): a package's third-party notices (what its program links in
# statically, and the headers it compiles in), beside its copyright file, and its components
# for the bill of materials. They tell a relinker what
# `make` does in the unpacked source archive, whatever BUILD this release was made with.
define deb_notices
$(NOTICES) $(BUILD)-deb-$(1)/ratecalc.map \
	"ratecalc $(VERSION), Debian package for $(1): third-party notices" \
	$(STAGE)/deb-$(1)/usr/share/doc/ratecalc/THIRD-PARTY-NOTICES $(STAGE)/deb-$(1).json \
	$(call depfiles,$(BUILD)-deb-$(1)) --source-archive ratecalc-$(VERSION)-src.tar.gz \
	--relink "\`make deb-build-$(1)\` makes build-deb-$(1)/ratecalc"
endef
# $(call depfiles,BUILD_DIR...): where the compiler's dependency files for the program are.
depfiles = --depfiles $(foreach dir,$(1),$(dir)/CMakeFiles/ratecalc.dir $(dir)/CMakeFiles/ratecalc_core.dir)
# A release starts by moving the earlier one aside, so that one which stops leaves none that
# looks finished; then what can stop it is checked before anything is built: the publisher's
# keys, each made to sign a scratch file (sign.py check), and the checkout, which must be its
# commit. The build follows in a make of its own, so that under -j nothing of it starts first;
# it is given the commit checked (SOURCE_COMMIT), so that the source archive is of that commit,
# and a commit made or checked out while it builds stops it.
package:
	@if [ -e $(PACKAGES) ]; then rm -rf $(PACKAGES).previous && mv $(PACKAGES) $(PACKAGES).previous && \
		echo "make package: the earlier release is now $(PACKAGES).previous; the new one goes to $(PACKAGES) once whole"; fi
	$(SIGN) check
	commit=$$($(RELEASE) check-source $(CURDIR)) && \
		$(MAKE) --no-print-directory package-build SOURCE_COMMIT=$$commit
package-build: $(BUILD)/CMakeCache.txt $(addprefix deb-build-,$(DEB_ARCHES))
	@# Each program linked afresh, from the libraries installed now, whose versions the
	@# notices and the bill of materials name (CMake relinks for none of them on its own);
	@# and each object compiled again whose headers' package was installed after it (Debian's
	@# headers keep their build's time, so make would keep the old code).
	rm -f $(BUILD)/ratecalc $(BUILD)-windows/ratecalc.exe $(BUILD)-web/ratecalc.wasm
	$(NOTICES) --forget-stale $(call depfiles,$(BUILD) $(BUILD)-windows $(BUILD)-web)
	cmake --build $(BUILD) -j $(JOBS) --target ratecalc
	$(MAKE) windows-build WINDOWS_TARGET="--target ratecalc"
	$(MAKE) web-build WEB_TARGET="--target ratecalc_page"
	rm -rf $(PACKAGES) $(PACKING) $(STAGE) && mkdir -p $(PACKING) $(STAGE)
	$(RELEASE) src $(PACKING)/ratecalc-$(VERSION)-src.tar.gz $(CURDIR) $(SOURCE_COMMIT)
	cmake --install $(BUILD) --prefix $(STAGE)/linux --strip >/dev/null
	$(NOTICES) $(BUILD)/ratecalc.map "ratecalc $(VERSION) for Linux (x86-64): third-party notices" \
		$(STAGE)/linux/share/doc/ratecalc/THIRD-PARTY-NOTICES $(STAGE)/linux.json \
		$(call depfiles,$(BUILD)) --source-archive ratecalc-$(VERSION)-src.tar.gz
	$(RELEASE) tar $(PACKING)/ratecalc-$(VERSION)-linux-x86_64.tar.gz $(STAGE)/linux
	$(foreach arch,$(DEB_ARCHES),$(call release_deb,$(arch)))
	cmake --install $(BUILD)-windows --prefix $(STAGE)/windows --strip >/dev/null
	$(NOTICES) $(BUILD)-windows/ratecalc.map \
		"ratecalc $(VERSION) for Windows (x86-64): third-party notices" \
		$(STAGE)/windows/THIRD-PARTY-NOTICES.txt $(STAGE)/windows.json \
		$(call depfiles,$(BUILD)-windows) --crlf
	$(SIGN) authenticode $(STAGE)/windows/ratecalc.exe
	$(RELEASE) zip $(PACKING)/ratecalc-$(VERSION)-win64.zip $(STAGE)/windows
	$(RELEASE) msi $(PACKING)/ratecalc-$(VERSION)-x64.msi $(STAGE)/windows $(VERSION) \
		packaging/windows/ratecalc.wxs
	$(SIGN) authenticode $(PACKING)/ratecalc-$(VERSION)-x64.msi
	cp $(BUILD)-web/ratecalc.html $(PACKING)/ratecalc-$(VERSION).html
	$(RELEASE) zip $(PACKING)/ratecalc-$(VERSION)-web.zip $(BUILD)-web/site
	chmod 644 $(PACKING)/*
	python3 packaging/sbom.py $(PACKING)/ratecalc-$(VERSION).cdx.json $(PACKING) $(VERSION) \
		ratecalc-$(VERSION)-linux-x86_64.tar.gz=$(STAGE)/linux.json \
		$(foreach arch,$(DEB_ARCHES),ratecalc_$(VERSION)_$(arch).deb=$(STAGE)/deb-$(arch).json) \
		ratecalc-$(VERSION)-win64.zip=$(STAGE)/windows.json \
		ratecalc-$(VERSION)-x64.msi=$(STAGE)/windows.json \
		ratecalc-$(VERSION).html=$(BUILD)-web/third-party.json \
		ratecalc-$(VERSION)-web.zip=$(BUILD)-web/third-party.json
	@# The keyring beside the files, and listed in the sums with them.
	if $(SIGN) has-openpgp; then \
		python3 packaging/apt_repository.py $(PACKING)/apt $(STAGE)/apt-state $(PACKING)/*.deb && \
		cp $(PACKING)/apt/ratecalc-archive-keyring.gpg $(PACKING)/; \
	fi
	$(RELEASE) sums $(PACKING)
	$(SIGN) openpgp $(PACKING)/SHA256SUMS
	cd $(PACKING) && ls -l && cat SHA256SUMS
	@# Last, what the release is signed with, and the fingerprint to publish.
	$(SIGN) summary $(PACKING)
	@mv $(PACKING) $(PACKAGES)

# The publisher's keys, all that were named and none in part, before anything is built.
sign-check:
	$(SIGN) check

# The release built again from this commit in another folder, at another time, under another
# umask, time zone and locale, must be the same bytes as $(BUILD)-packages; and ratecalc.exe,
# signed and its signature removed again, must be the unsigned bytes.
reproducible-test: package
	bash tests/reproducible_test.sh $(PACKAGES)
	bash tests/signing/unsigned_again.sh $(PACKAGES)

# The release signed with throwaway keys (Authenticode, OpenPGP, a signed apt repository) into
# $(BUILD)-signed-packages, each signature verified and a changed byte refused, the signed
# release compared with the unsigned one of this commit (only signatures differ), the signed
# installer under Wine, and the apt repository in a fresh Debian root (as root).
signed-release-test: package roots node_modules/.package-lock.json
	$(call with_wine,bash tests/signing/signed_release_test.sh $(BUILD))

# A fresh root of each Debian release the amd64 package is tried on, 11 to 13 (apt and
# unattended-upgrades, as root), made once and kept as a tarball. CI makes them in the background while its other
# steps run; the lock lets a test that needs one wait for it rather than make it again.
ROOT_SUITES = bullseye bookworm trixie
roots: $(foreach suite,$(ROOT_SUITES),$(BUILD)-roots/$(suite).tar)
$(BUILD)-roots/%.tar:
	@mkdir -p $(@D)
	flock $@.lock sh -c '[ -s $@ ] || for mirror in $(DEBIAN_MIRRORS); do \
		mmdebstrap --quiet --variant=apt --architectures=amd64 --include=unattended-upgrades \
			$* $@.part.tar "deb $$mirror $* main" && mv $@.part.tar $@ && break; done; [ -s $@ ]'

# A signed release (DIR) checked against a rebuild of this commit, made afresh in a clone: every
# file the same bytes, but for the signatures and the sums and bill that name the signed files.
verify-release:
	@[ -n "$(DIR)" ] || { echo "make verify-release DIR=the release's folder FPR=the publisher's OpenPGP fingerprint [CERT=their Authenticode certificate, PEM] [CA=its authority, PEM]" >&2; exit 2; }
	bash tests/signing/verify_release.sh $(DIR) $(if $(FPR),--fpr "$(FPR)") \
		$(if $(CERT),--cert $(abspath $(CERT))) $(if $(CA),--ca $(abspath $(CA)))

# Each package as a user meets it: lintian, unpacked and played, the manual rendered.
package-test: package node_modules/.package-lock.json
	$(call with_wine,bash tests/check_packages.sh $(BUILD)-packages $(BUILD))

# CI rehearsed on a new machine (as root): a fresh Debian root, a clean clone of HEAD, .ci/run
# with CI=true and no standard input, each step's time. Run it whenever the install step changes.
fresh-ci:
	bash tests/fresh_ci/fresh_ci.sh HEAD

# Every single's 9-digit text and every exact midpoint read back correctly rounded.
exhaustive: build
	cmake --build $(BUILD) -j $(JOBS) --target exhaustive
	$(BUILD)/tests/exhaustive

# Batch, start-up and memory figures against a plain C variant, the micro-benchmarks, then the
# page's size, its time to the first prompt and its runtime against the native program,
# Lighthouse's mobile score against a copy of the page with no script, and what a screen
# reader says over a two-calculation session in Chromium and Firefox ESR.
bench: build deb-build web-build node_modules/.package-lock.json
	python3 bench/run_bench.py --build $(BUILD) --packaged $(BUILD)-deb-amd64/ratecalc
	if [ -x $(BUILD)/bench/micro_bench ]; then $(BUILD)/bench/micro_bench; fi
	node bench/web_bench.js $(BUILD) $(BUILD)-web
	node bench/lighthouse_bench.mjs $(BUILD)-web/site tests/transcripts/manual_example.out
	python3 tests/screen_reader/orca_test.py $(BUILD)-web --figures chromium-file firefox-file

clean:
	rm -rf $(BUILD)
