#include "panels/panel_splitter.h"

namespace zudad2adoru {

int main(const std::vector<std::string>&, const std::string&, model::ProgressSink*, bool) { return 0; }

}  // namespace zudad2adoru
