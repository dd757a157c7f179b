#pragma once

class ModuleRegistry;
class PersistanceRegistry;

// Everything the plug-in registers before the host calls it: every built-in module type, every
// serialisable class, every persistent parameter type, the two process-wide critical sections and the
// exit routines that release them. Runs once per process (later calls do nothing); the plug-in's entry
// calls it before anything else is made.
//
// This list names every module type, document class and parameter type, so its source is the one
// file allowed to include every folder of the ladder (tools/kvladder/layers.txt); nothing else in
// catalogue/ may include a folder above it.
void RunLoadTimeRegistrations();

// The module types, in load order, into the given catalogue.
void RegisterBuiltInModules(ModuleRegistry& registry);
// The document classes behind the catalogue's two document factories (plain and CUG2 modules).
void InstallDocumentFactories();
// The serialisable classes, in load order, into the class library's run-time class list.
void RegisterSerialisableClasses();
// The persistent parameter types, in load order.
void RegisterPersistenceTypes(PersistanceRegistry& registry);
