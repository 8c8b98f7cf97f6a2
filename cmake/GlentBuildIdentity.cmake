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

# The commit is the revision of the source tree at configure time. A tree
# without git history (an exported tarball) records forty zeros. CI builds a
# checkout owned by another user as root, which git refuses as "dubious
# ownership" unless told that this one folder is safe.
set(GLENT_COMMIT "0000000000000000000000000000000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -c safe.directory=${CMAKE_SOURCE_DIR} rev-parse --verify HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _glent_rev OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE _glent_rev_rc)
  if(_glent_rev_rc EQUAL 0 AND _glent_rev MATCHES "^[0-9a-f]+$")
    string(LENGTH "${_glent_rev}" _glent_rev_len)
    if(_glent_rev_len EQUAL 40)
      set(GLENT_COMMIT "${_glent_rev}")
    endif()
  endif()
endif()
