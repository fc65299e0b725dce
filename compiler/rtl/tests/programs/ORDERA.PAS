unit OrderA;

{ Uses OrderB: initialised after it, finalised before it. }

interface

uses OrderB;

implementation

begin
  WriteLn('A init');
end
POSTLUDE
begin
  WriteLn('A done');
end.
