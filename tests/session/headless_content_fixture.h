// The fixture of the headless content runs: the sample content served for the suite, and one
// run of the flow with its printed lines.
#pragma once

#include <sstream>

#include "app/package_generator/sample_content.h"
#include "app/scenes/content/headless_flow.h"
#include "tests/session/sample_content_suite.h"

namespace testsupport {

/// The sample content served for the suite (see SampleContentSuite) and runs of the flow
/// against it.
class HeadlessContentFixture : public SampleContentSuite {
protected:
    /// A run against the server as the demo member, its data in the scratch folder, 30 s.
    static app::content::HeadlessContentOptions BaseOptions() {
        app::content::HeadlessContentOptions options;
        options.baseUrl = server_->BaseAddress();
        options.email = tools::DEMO_EMAIL;
        options.password = tools::DEMO_PASSWORD;
        options.dataFolder = *root_ / "app-data";
        options.timeoutSeconds = 30.0;
        return options;
    }

    /// Runs the flow; what it printed is in out_ and err_.
    int Run(const app::content::HeadlessContentOptions& options) {
        out_.str("");
        err_.str("");
        return app::content::RunHeadlessContentFlow(options, out_, err_);
    }

    std::ostringstream out_;
    std::ostringstream err_;
};

}  // namespace testsupport
