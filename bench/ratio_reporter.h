#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Prints the usual table, then each benchmark's time as a ratio of a reference benchmark of the same run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
	explicit RatioReporter(std::string reference) : ConsoleReporter(OO_Tabular), reference_(std::move(reference)) {}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			if (run.error_occurred)
				continue;
			// Medians when the benchmark repeats, else the single run.
			if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
				times_[run.run_name.function_name] = run.GetAdjustedRealTime();
			else if (run.run_type == Run::RT_Iteration && !times_.count(run.run_name.function_name))
				times_[run.run_name.function_name] = run.GetAdjustedRealTime();
		}
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		auto ref = times_.find(reference_);
		if (ref == times_.end())
			return;
		std::printf("\nratio of median times to %s:\n", reference_.c_str());
		for (const auto &[name, time] : times_)
			std::printf("  %-40s %.3f\n", name.c_str(), time / ref->second);
	}

private:
	std::string reference_;
	std::map<std::string, double> times_;
};
