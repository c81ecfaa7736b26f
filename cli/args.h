#pragma once
// A small option reader for the commands: "--name VALUE", "--name=VALUE",
// "-x VALUE", flags, and positional words in order.
#include <map>
#include <set>
#include <string>
#include <vector>

class ArgReader {
 public:
  // `valued` lists the options that take a value ("-o", "--output"); every
  // other word that starts with '-' is a flag.
  ArgReader(const std::vector<std::string>& args, std::set<std::string> valued);

  bool Flag(const std::string& name) const;  // e.g. "--factory"
  // Last value given, or `fallback`.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;  // every value given
  const std::vector<std::string>& Positional() const { return positional_; }
  // Options that were given but are not in `known`; empty when all are known.
  std::vector<std::string> Unknown(const std::set<std::string>& known) const;
  // A valued option at the end with no value after it.
  const std::string& MissingValue() const { return missingValue_; }

 private:
  std::multimap<std::string, std::string> values_;
  std::set<std::string> flags_;
  std::vector<std::string> positional_;
  std::string missingValue_;
};
