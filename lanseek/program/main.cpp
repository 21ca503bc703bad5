// lanseek: the CUPS backend that lists the maker's network printers. CUPS runs it without
// arguments to enumerate devices; whatever it is given, it lists devices and ends with 0.
#include <csignal>

#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/lanseek/DeviceLines.h"
#include "vf/varudur/Search.h"
#include "vf/varudur/init_logger.h"

int main(int, char**) {
    // A reader that goes away (lanseek | head) ends the listing quietly, with status 0.
    std::signal(SIGPIPE, SIG_IGN);
    KLDCommon::init_logger("/tmp/lanseek.cfg");
    {
        const KLDCommon::Search search;
        if (print_NetDevice_list(search, VelmoraFramework::DiscoverySDK::SLanseek::IPv4))
            print_NetDevice_list(search, VelmoraFramework::DiscoverySDK::SLanseek::IPv6);
    }
    return 0;
}
