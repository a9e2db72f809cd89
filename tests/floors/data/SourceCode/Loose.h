#pragma once
// Code beside the floor folders of SourceCode: in no floor.
