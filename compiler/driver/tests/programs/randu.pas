unit randu;
interface
function NextRand: LongInt;
procedure SeedRand(s: LongInt);
implementation
var seed: LongInt;
function NextRand: LongInt;
begin seed := (seed * 1103 + 12345) mod 65536; NextRand := seed end;
procedure SeedRand(s: LongInt); begin seed := s end;
begin seed := 1; end.
