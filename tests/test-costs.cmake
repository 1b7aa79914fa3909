# Seconds the slowest tests take, from CTest's record of a whole run on the
# 8-core machine (17 Dec 2026; the desktop and *_e2e tests then ran alone).
# CTest starts tests in the order of their cost, longest first, so none of
# these starts late and holds up the end of the run. A build folder that has
# CTest's record of its own past runs (Testing/Temporary/CTestCostData.txt)
# is scheduled by that instead; a name no longer there is ignored.
# Left out: the screens test (ui.Screens.*), which renders every screen and
# waits 120 s for it. Started first, beside the slowest tests, on the loaded
# shared machine it took 109 s and then over 120 s; in its place late in the
# run, 64 s (17 Dec 2026, load 10-33).
set(quillmere_test_costs
  e2e.prompts 29
  app_e2e.AfterMeeting.SpokenMeetingIsDiarizedNamedSummarisedAndTitled 26
  meetings.MicUsagePulse.RealClients 25
  sessions.StreamingImportTest.AKilledImportResumesAndIsNeverMarkedDone 22
  sessions.StreamingImportTest.TheLogStaysNearItsBoundDuringTheImport 22
  app_e2e.MeetingRoad.BothTracksOfASpokenMeetingEndUpInTheStoredNote 21
  e2e.note_edit_e2e 21
  e2e.note_editor_e2e 19
  e2e.editor_typing_e2e 18
  e2e.main_road 17
  e2e.settings_sync_agents_e2e 15
  app_e2e.QuitWhileRecording.ASignalStoresTheWholeNoteBeforeTheProgramEnds 14
  e2e.note_export_e2e 14
  e2e.transcript_find_e2e 14
  e2e.settings_persist_e2e 12
  app_e2e.MeetingRoad.ARecordingKilledOutrightComesBackAtTheNextLaunch 11
  sessions.StreamingImportTest.ImportsInBatchesWithProgress 10
  e2e.editor_clipboard_e2e 9
  e2e.sign_in_road 8
  sessions.HeaderTableTest.TheLogStaysNearItsBoundThroughABurstOfSaves 8
  app.TwoAppStatesSync.NotesTravelBothWaysOnceTheUserLetsTheSecondComputerIn 9
  transcription.OnDeviceRecognition.ChunksOfBothTracksBecomeSegmentsAtTheirSessionTimes 8
  speakers.DiarizationWindowRunner.VoicesKeepTheirNumbersAcrossWindows 8
  e2e.chat_road 7
  speakers.DiarizationWindowRunner.WindowsAreRetriedOnceThenSkipped 7
  transcription.OnDeviceRecognitionOnPulseAudio.SpeechOnTheFakeMicrophoneIsTranscribed 7
  app.TwoAppStatesSync.AThirdRecoversWithThePassphraseAndIsRemovedAndAsksAgain 7
  sync.TransportTest.AnAnswerBeyondTheLimitFails 6
  capture.SystemAudioOnPulseAudio.BothTracksRecordTogetherAndTheFarEndIsKept 6
  markdown.TokenProperty.RandomEditsOnTheBenchmarkCorpus 6
  ui.SyncCardTwoComputers.TakeEachOtherIntoSyncThroughTheirCards 6
  sync.BadRecords.BrokenPagesFailThePullAndKeepTheCursor 6
  capture.CaptureOnPulseAudio.SpeechOnTheFakeMicrophoneArrivesAsChunksAndInTheDump 6
  diagnostics.CrashHandler.AReportThatHangsStillEndsWithTheOriginalSignal 5
  markdown.MarkdownInvariants.RandomEditsOnTheBenchmarkCorpus 5
  e2e.people_road 5
  sync.BadRecords.MalformedEnvelopesAreRejectedAndTheRestApplied 5
  sync.Push.ANoteTooLargeToSealStaysHome 5
  capture.SystemAudioOnPulseAudio.SwitchingTheDefaultOutputRebuildsTheTapOnce 5
  app.TwoAppStatesSync.SigningOutForgetsTheKeysKeepsTheNotesAndSigningInStartsOver 5
  app.LiveMeetingTest.ARealRecognitionHypothesisReachesTheMainThread 4
  e2e.onboarding_e2e 4
  transcription.MuseFallbackRecognition.ARefusedFarEndIsTranscribedOnThisComputerFromTheCoveredPointOn 4
  app.TwoAppStatesSync.ARecordNobodyCanReadChangesNothingAndIsCounted 4
  e2e.editor_table_e2e 6
  e2e.editor_commands_e2e 4
  ui_e2e.NotificationPanelChime.EachNewCardIsHeardAndAReplacedOneIsNot 3
  ui.OnboardingViewTest.EachPageStateHasItsActionColumn 4
)
