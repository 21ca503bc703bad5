# Front door for newcomers: no CMake flags to remember.
#   make deps     install the Debian packages the build and the tests need (needs root or sudo)
#   make check    deps, then build and run every test (normal, ASan+UBSan, then the TSan subset)
#   make build    configure and build (the default preset); installs nothing
#   make install  install the deliverables by GNUInstallDirs (PREFIX, default /usr; honours DESTDIR)
# Only deps and check (and demo) run apt-get; a distribution's build uses build and install.

DEB_PACKAGES := \
	cmake ninja-build g++ pkg-config make \
	googletest libgtest-dev libgmock-dev libbenchmark-dev \
	clang-14 libclang-rt-14-dev \
	liblog4cplus-dev libusb-1.0-0-dev umockdev libumockdev-dev \
	libnss-wrapper iproute2 netbase \
	libsnmp-dev snmpd snmp libxml2-dev libssl-dev openssl \
	libcups2-dev libcupsimage2-dev cups cups-client cups-daemon cups-ppdc \
	libjpeg-turbo-progs libturbojpeg0-dev libjpeg62-turbo-dev libjbig-dev jbigkit-bin netpbm \
	ghostscript sane-utils libsane-dev locales printer-driver-foo2zjs

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS ?= $(shell nproc)
# TSan runs the modules that start threads or talk to peer threads, without the test programs
# that run inside a library TSan cannot see into (label *-tsan-blind: nss_wrapper, umockdev).
TSAN_LABELS ?= base|logger|net|usb|device|snmp|scan|sane

.PHONY: all deps build check demo test-default test-asan test-tsan fuzz install clean

all: build

# Asks dpkg which of the packages are installed; installs only the missing ones.
deps:
	@have=$$(dpkg-query -W -f='$${db:Status-Abbrev} $${Package}\n' $(DEB_PACKAGES) 2>/dev/null \
	    | awk '$$1 == "ii" {print $$2}'); \
	missing=$$(for p in $(DEB_PACKAGES); do printf '%s\n' "$$have" | grep -qx "$$p" || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-default: build
	ctest --preset default -j $(JOBS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan -DVF_TEST_FOLDERS='$(subst |,;,$(TSAN_LABELS))'
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -L '$(TSAN_LABELS)' -LE tsan-blind

check: deps
	$(MAKE) test-default
	$(MAKE) test-asan
	$(MAKE) test-tsan

# Runs each program's demo part on built-in defaults: no hardware, no network beyond its own
# namespaces.
demo: deps
	$(MAKE) build
	demo/run

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# The prefix is given at configuration: the SANE configuration directory compiled into the
# backend follows it (/etc/sane.d for /usr), as do the installed files.
install:
	cmake --preset default -DCMAKE_INSTALL_PREFIX='$(or $(PREFIX),/usr)'
	cmake --build --preset default -j $(JOBS)
	DESTDIR='$(DESTDIR)' cmake --install build/default

clean:
	rm -rf build
