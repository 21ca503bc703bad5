# Front door for newcomers: no CMake flags to remember.
#   make deps     install the Debian packages the build and the tests need
#   make check    deps, then build and run every test (normal, ASan+UBSan, then the TSan subset)
#   make install  install the deliverables (honours DESTDIR)

DEB_PACKAGES := \
	cmake ninja-build g++ pkg-config make \
	googletest libgtest-dev libgmock-dev libbenchmark-dev \
	clang-14 libclang-rt-14-dev \
	liblog4cplus-dev libusb-1.0-0-dev umockdev libumockdev-dev \
	libnss-wrapper iproute2 netbase \
	libsnmp-dev snmpd snmp libxml2-dev libssl-dev \
	libcups2-dev libcupsimage2-dev cups cups-client cups-daemon \
	libjpeg-turbo-progs libturbojpeg0-dev libjpeg62-turbo-dev libjbig-dev jbigkit-bin netpbm \
	ghostscript sane-utils libsane-dev locales printer-driver-foo2zjs

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS ?= $(shell nproc)
# TSan runs only the threaded modules; the rest is single-threaded and covered by ASan.
TSAN_LABELS ?= base|logger|scan

.PHONY: all deps build check test-default test-asan test-tsan fuzz install clean

all: build

deps:
	@missing=$$(dpkg-query -W -f='$${db:Status-Abbrev} $${Package}\n' $(DEB_PACKAGES) 2>/dev/null \
	    | awk '$$1 == "ii" {print $$2}' | sort > /tmp/.vf-have.$$$$; \
	    for p in $(DEB_PACKAGES); do grep -qx "$$p" /tmp/.vf-have.$$$$ || echo $$p; done; rm -f /tmp/.vf-have.$$$$); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L '$(TSAN_LABELS)'

check: test-default test-asan test-tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

install: build
	cmake --install build/default --prefix $(or $(PREFIX),/usr)

clean:
	rm -rf build
