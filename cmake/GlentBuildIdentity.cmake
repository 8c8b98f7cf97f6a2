# Build identity and endpoint settings. The defaults live under example.com
# (reserved for documentation, RFC 2606) so that a default build never talks
# to a real third party; a production build sets the three endpoint settings.
set(GLENT_VERSION "2.13.1" CACHE STRING "Agent version")
set(GLENT_ENVIRONMENT "prod" CACHE STRING "Build environment (prod, dev, ...)")
set(GLENT_BUILDOS "windows" CACHE STRING "Operating system the build is for")
set(GLENT_SERVICE_DOMAIN "glent.example.com" CACHE STRING "DNS domain of the agent API and the web application")
set(GLENT_AGENT_API_LABEL "agentapi" CACHE STRING "First label of the agent API host")
set(GLENT_WEBAPP_LABEL "app" CACHE STRING "First label of the web application host")
set(GLENT_SUPPORT_EMAIL "support@glent.example.com" CACHE STRING "Support e-mail address shown in remedy hints")
# The cloud vendors' public pages on their instance metadata services, named
# by the hint of the endpoint metadata checkup.
set(GLENT_AWS_METADATA_DOCS "https://docs.aws.amazon.com/AWSEC2/latest/UserGuide/instancedata-data-retrieval.html"
    CACHE STRING "AWS documentation on retrieving instance metadata")
set(GLENT_GCP_METADATA_DOCS "https://cloud.google.com/compute/docs/storing-retrieving-metadata"
    CACHE STRING "Google Cloud documentation on storing and retrieving metadata")
set(GLENT_AZURE_METADATA_DOCS "https://learn.microsoft.com/en-us/azure/virtual-machines/windows/instance-metadata-service"
    CACHE STRING "Azure documentation on the instance metadata service for Windows virtual machines")

# The commit is the revision of the source tree. The build itself reads it
# before every build (src/internal/buildflags, cmake/GlentWriteCommit.cmake),
# so it does not go stale after the next commit; GLENT_COMMIT is what it
# falls back to where git cannot tell (an exported tarball): forty zeros.
set(GLENT_COMMIT "0000000000000000000000000000000000000000")
find_package(Git QUIET)
