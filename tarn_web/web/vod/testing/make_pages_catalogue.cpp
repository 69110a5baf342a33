// Fills a working folder for the program with the test catalogue, for the browser tests of the public
// pages: they then start the program there.
//
//   make_pages_catalogue <folder> <media url>
//
// Prints the ids the tests open, one "name<TAB>id" line each.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tarn_web/web/vod/testing/catalogue.hpp"

int main(int argc, char** argv) {
  using namespace tarn::web::testing;
  if (argc != 3) {
    std::cerr << "usage: make_pages_catalogue <folder> <media url>\n";
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  std::filesystem::current_path(argv[1]);
  TestCatalogue catalogue = fill_test_catalogue({.media_url = argv[2]});
  std::cout << "major\t" << catalogue.major_ids.at(catalogue_title(1)).text() << "\n"
            << "minor\t" << catalogue.minor_ids.at(catalogue_title(3)).text() << "\n"
            << "minor_major\t" << catalogue.major_ids.at(catalogue_title(3)).text() << "\n"
            << "script_address\t" << catalogue.major_ids.at("乙片1").text() << "\n";
  std::cout.flush();
  // The database workers never stop; everything they were asked to write is written.
  std::_Exit(0);
}
