#pragma once
// Real `php` output for tests of the PHP serialize readers.
#include <cstdio>
#include <string>

#include "support/temp_dir.hpp"

namespace vh::test {

// What `php` prints for a script (the script's own "<?php" included).
inline std::string run_php(const std::string& script) {
    TempDir dir;
    write_text(dir / "s.php", script);
    std::string command = "php -n '" + (dir / "s.php").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// serialize() of a PHP expression.
inline std::string php_serialize(const std::string& expression) {
    return run_php("<?php echo serialize(" + expression + ");");
}

} // namespace vh::test
